// Helpers shared by the start-up tests: the message boxes a step showed, and small files.
#pragma once

#include <QFile>
#include <QString>
#include <QVector>

#include "CMsgBox.h"
#include "GuiTestKit.h"

namespace startuptest {

struct Shown {
    int kind = -1;
    QString text;
};

// Records every message box (answered with OK) until destroyed.
class MessageRecorder {
public:
    MessageRecorder() {
        guitest::AnswerModals([this](QWidget* window, const QString& text) {
            Shown shown;
            shown.text = text;
            if (auto* box = qobject_cast<CMsgBox*>(window)) shown.kind = box->Kind();
            m_shown.push_back(shown);
            return static_cast<int>(CMsgBox::Ok);
        });
    }
    ~MessageRecorder() { guitest::RefuseModals(); }
    const QVector<startuptest::Shown>& All() const { return m_shown; }

private:
    QVector<startuptest::Shown> m_shown;
};

inline void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace startuptest
