// The online tests' own fixtures:
//  - FeedServer: a loopback HTTP server that answers every request with one body (or holds
//    the connection without answering).
//  - OnlineTree: a throw-away program tree (configuration, language index, links, registry)
//    with the hub over it, the online libraries of this build and a log of modal runs.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include <functional>
#include <ostream>
#include <vector>

#include "../hub/HubTestTree.h"
#include "GuiTestKit.h"
#include "ModalSeam.h"
#include "OnlineTestKit.h"
#include "dialogs/update/CAutoUpdateInit.h"
#include "shell/startup/process/ProcessHelpers.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace onlinetest {

class FeedServer {
public:
    explicit FeedServer(const QByteArray& body, bool answer = true) : m_body(body), m_answer(answer) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                if (!m_answer) continue;  // held open until the server ends
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort()); }
    int Connections() const { return m_connections; }

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
    bool m_answer;
    int m_connections = 0;
};

// A feed naming version 12.6 (one above the tree's 12.5) unless told otherwise.
inline QByteArray Feed(int major = 12, int minor = 6, const QString& link = QStringLiteral("https://dl.example/v"),
                       const QString& version = QString()) {
    const QString text = version.isEmpty() ? QStringLiteral("%1.%2").arg(major).arg(minor) : version;
    return QStringLiteral(
               "{\"version\":\"%1\",\"major\":%2,\"minor\":%3,\"link\":\"%4\","
               "\"links\":{\"German\":\"https://dl.example/de\"}}")
        .arg(text)
        .arg(major)
        .arg(minor)
        .arg(link)
        .toUtf8();
}

// One modal run as the seam saw it.
struct ModalRun {
    QString className;
    QString text;
};

class OnlineTree : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        guitest::EnsureApp();
        const QString source = QString::fromLocal8Bit(qgetenv("DW_SOURCE"));
        ASSERT_TRUE(QFile::copy(source + QStringLiteral("/res/langind.ini"), Path(QStringLiteral("res/langind.ini"))));
        ASSERT_TRUE(QFile::copy(source + QStringLiteral("/multi/urls.ini"), Path(QStringLiteral("multi/urls.ini"))));
        WriteConfig(QByteArray());
        SetMachineString("Software\\VARNOK\\KSV", "Language", "English");
        MakeHub();
        UseLibraryFolder(DistBin());
        WidgetKit::SetModalAnswerer([this](QWidget* window, const QString& text) {
            m_runs.push_back({window ? QString::fromLatin1(window->metaObject()->className()) : QString(), text});
            return m_inspect ? m_inspect(window, text) : 0;
        });
    }
    void TearDown() override {
        UseLibraryFolder(QString());
        HubTestTree::TearDown();
    }

    // Where the optional libraries are loaded from (empty: the program folder).
    static void UseLibraryFolder(const QString& folder) {
        SetLibProcFolder(folder.toStdString());
        CAutoUpdateInit::SetLibraryFolder(folder);
    }

    // UIConfig.ini of product 12.5 with `extra` appended.
    void WriteConfig(const QByteArray& extra) {
        Write(QStringLiteral("res/UIConfig.ini"),
              "[Info]\nMajorVer=C0005\nMinorVer=0\nShortReleaseVer=12.5\nCopyRight=Copyright %1 2009-%2 Varnok\n"
              "TARN=Tarn Software Ltd.\n\n[Public]\nIsKSV=" +
                  QByteArray(m_isKsv ? "1" : "0") + "\nshowNewDiskHint=true\nNetworkTimeoutSec=20\n" + extra);
        CUIPublic::ReloadConfigIni();
    }
    void SetMachineString(const char* key, const char* name, const char* value) {
        SetRegString(HKEY_LOCAL_MACHINE, key, name, value);
    }
    void SetOem(const char* tag) { SetMachineString("Software\\VARNOK\\KSV\\Version", "OEM", tag); }

    // Every later modal run is answered by `inspect` (0 without one).
    void Inspect(std::function<int(QWidget*, const QString&)> inspect) { m_inspect = std::move(inspect); }
    QStringList RunTexts() const {
        QStringList texts;
        for (const ModalRun& run : m_runs) texts << run.text;
        return texts;
    }

    // The product (true) or the sibling product; WriteConfig and MakeHub take it up.
    bool m_isKsv = true;
    StatRecorder m_stats;
    std::vector<ModalRun> m_runs;
    std::function<int(QWidget*, const QString&)> m_inspect;
};

}  // namespace onlinetest
