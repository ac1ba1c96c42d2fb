// What the online tests share:
//  - StatRecorder: points the statistics library at a fresh folder, loads it into the usage
//    events' binding (the test programs live apart from the program folder), and reads back
//    what the library recorded, each event as its list of (key, value) pairs in call order.
// Other suites include this file by its path; OnlineTree.h holds the online tests' own tree.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

#include "dialogs/stats/CStatWrapper.h"
#include "dialogs/stats/UsageEvents.h"

namespace onlinetest {

using Pairs = QList<QPair<QString, QString>>;

inline QString DistBin() { return QString::fromLocal8Bit(qgetenv("DW_DIST")) + QStringLiteral("/bin"); }

class StatRecorder {
public:
    StatRecorder() {
        EXPECT_TRUE(m_dir.isValid());
        qputenv("DW_STATWRAP_DIR", m_dir.path().toLocal8Bit());
        CStatWrapper& stat = UsageEventsStatWrapper();
        if (!stat.ModuleHandle()) {
            EXPECT_TRUE(stat.ResolveStatsExports((DistBin() + QStringLiteral("/libStatWrap.so")).toLocal8Bit()));
        }
    }
    ~StatRecorder() { qunsetenv("DW_STATWRAP_DIR"); }

    void Agree(bool on) { EXPECT_TRUE(UsageEventsStatWrapper().EnableUserInfoCollect(on)); }
    void Clear() { QFile::remove(EventsFile()); }
    QString EventsFile() const { return m_dir.path() + QStringLiteral("/events.jsonl"); }
    QString Folder() const { return m_dir.path(); }

    // Every recorded line, as parsed JSON.
    QList<QJsonObject> Lines() const {
        QList<QJsonObject> lines;
        QFile file(EventsFile());
        if (!file.open(QIODevice::ReadOnly)) return lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    // The pairs of every recorded event.
    QList<Pairs> Events() const {
        QList<Pairs> events;
        for (const QJsonObject& line : Lines()) {
            Pairs pairs;
            for (const QJsonValue& pair : line.value(QStringLiteral("pairs")).toArray())
                pairs << qMakePair(pair.toArray().at(0).toString(), pair.toArray().at(1).toString());
            events << pairs;
        }
        return events;
    }

private:
    QTemporaryDir m_dir;
};

inline std::string Show(const QList<Pairs>& events) {
    std::string text;
    for (const Pairs& pairs : events) {
        text += "{";
        for (const auto& pair : pairs) text += pair.first.toStdString() + "=" + pair.second.toStdString() + " ";
        text += "}\n";
    }
    return text;
}

}  // namespace onlinetest
