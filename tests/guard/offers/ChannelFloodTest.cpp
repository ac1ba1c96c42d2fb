// A flood of refused connections on the downloader's channel: the log gets at most one
// refusal line a second, and the lines still account for every refused connection.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <mutex>

#include "GuiTestKit.h"
#include "LogWriter.h"
#include "shell/toolsbar/download/CToolMessageServer.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

TEST(ChannelFlood, RefusalsAreLoggedOnceASecondWithTheirCount) {
    guitest::EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mutex lock;
    QStringList lines;
    CLogWriter::SetLogFile(dir.filePath("log").toStdString());
    CLogWriter::SetCaptureHook([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        if (line.find("CToolMessageServer: refused") != std::string::npos) lines << QString::fromStdString(line);
    });
    // Nobody is the downloader started here.
    CToolMessageServer server([](qint64) { return false; }, [](uint32_t, const QByteArray&) {});
    ASSERT_TRUE(server.Listen(toolpaths::ChannelPath(dir.path(), 0x2345)));

    constexpr int kConnections = 400;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kConnections; ++i) {
        QLocalSocket socket;
        socket.connectToServer(server.Path());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // The server takes the connection up in the event loop and closes it.
        while (socket.state() != QLocalSocket::UnconnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForDisconnected(5);
        }
    }
    const qint64 floodMs = clock.elapsed();

    // Every refusal is counted by the time the last second's count is out.
    static const QRegularExpression more(QStringLiteral("refused (\\d+) more senders"));
    auto counted = [&] {
        std::lock_guard<std::mutex> hold(lock);
        int total = 0;
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = more.match(line);
            total += match.hasMatch() ? match.captured(1).toInt() : 1;
        }
        return total;
    };
    QElapsedTimer wait;
    wait.start();
    while (counted() < kConnections && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(counted(), kConnections);
    {
        std::lock_guard<std::mutex> hold(lock);
        // One line at most for every second begun, the last count included.
        EXPECT_LE(lines.size(), int(floodMs / 1000) + 2) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.first().contains("refused a sender (pid ")) << "the first refusal is told at once";
    }
    CLogWriter::SetCaptureHook(nullptr);
    CLogWriter::SetLogFile(std::string());
}

}  // namespace
