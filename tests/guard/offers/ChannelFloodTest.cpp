// A flood of refused connections on the downloader's channel: the log gets at most one
// refusal line a second of the server's clock, and the lines still account for every
// refused connection. The test drives that clock, so the count of lines is exact however
// slowly the machine runs the flood.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include "GuiTestKit.h"
#include "LogWriter.h"
#include "shell/toolsbar/download/CToolMessageServer.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

struct Line {
    qint64 at;  // the server's clock when it was logged
    QString text;
};

TEST(ChannelFlood, RefusalsAreLoggedOnceASecondWithTheirCount) {
    guitest::EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::atomic<qint64> now{0};
    std::mutex lock;
    QVector<Line> lines;
    CLogWriter::SetLogFile(dir.filePath("log").toStdString());
    CLogWriter::SetCaptureHook([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        if (line.find("CToolMessageServer: refused") != std::string::npos)
            lines.push_back(Line{now.load(), QString::fromStdString(line)});
    });
    // Nobody is the downloader started here.
    CToolMessageServer server([](qint64) { return false; }, [](uint32_t, const QByteArray&) {});
    server.SetClock([&] { return now.load(); });
    ASSERT_TRUE(server.Listen(toolpaths::ChannelPath(dir.path(), 0x2345)));

    // 400 senders 7 ms apart: 2.8 s of the server's clock.
    constexpr int kConnections = 400;
    constexpr qint64 kApartMs = 7;
    for (int i = 0; i < kConnections; ++i) {
        now = i * kApartMs;
        QLocalSocket socket;
        socket.connectToServer(server.Path());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // The server takes the connection up in the event loop and closes it.
        while (socket.state() != QLocalSocket::UnconnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForDisconnected(5);
        }
    }
    // The last second ends; its count comes out when the server's timer next looks.
    now = (kConnections - 1) * kApartMs + 1000;

    static const QRegularExpression more(QStringLiteral("refused (\\d+) more senders"));
    auto counted = [&] {
        std::lock_guard<std::mutex> hold(lock);
        int total = 0;
        for (const Line& line : lines) {
            const QRegularExpressionMatch match = more.match(line.text);
            total += match.hasMatch() ? match.captured(1).toInt() : 1;
        }
        return total;
    };
    QElapsedTimer wait;
    wait.start();
    while (counted() < kConnections && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(counted(), kConnections);
    {
        std::lock_guard<std::mutex> hold(lock);
        QStringList texts;
        for (const Line& line : lines) texts << QString::number(line.at) + ": " + line.text;
        // The first at once, one at the first refusal of each new second (0, 1001, 2002 ms),
        // and the last count a second after the last line.
        ASSERT_EQ(lines.size(), 4) << texts.join('\n').toStdString();
        EXPECT_TRUE(lines.first().text.contains("refused a sender (pid ")) << "the first refusal is told at once";
        for (int i = 1; i < lines.size(); ++i)
            EXPECT_GE(lines[i].at - lines[i - 1].at, 1000) << texts.join('\n').toStdString();
    }
    CLogWriter::SetCaptureHook(nullptr);
    CLogWriter::SetLogFile(std::string());
}

}  // namespace
