// The main window's end of the downloader's channel, with a real sender process: only the
// process the peer check accepts is heard, and only whole, well-formed frames reach the
// handler. And the /proc scan that tells whether a downloader runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <mutex>

#include "GuiTestKit.h"
#include "LogWriter.h"
#include "shell/toolsbar/download/CToolMessageServer.h"
#include "shell/toolsbar/download/ProcessScan.h"
#include "ToolRecords.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

using toolstest::Header;
using toolstest::Record;

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::EnsureApp();
        ASSERT_TRUE(m_dir.isValid());
        CLogWriter::SetLogFile(m_dir.filePath("log").toStdString());
        CLogWriter::SetCaptureHook([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_log << QString::fromStdString(line);
        });
        m_server = std::make_unique<CToolMessageServer>([this](qint64 pid) { return pid == m_accepted.load(); },
                                                        [this](uint32_t type, const QByteArray& record) {
                                                            std::lock_guard<std::mutex> hold(m_lock);
                                                            m_received << qMakePair(type, record);
                                                        });
        ASSERT_TRUE(m_server->Listen(toolpaths::ChannelPath(m_dir.path(), 0x1234)));
    }
    void TearDown() override {
        m_server.reset();
        CLogWriter::SetCaptureHook(nullptr);
        CLogWriter::SetLogFile(std::string());
    }

    // Runs the sender with these writes; `accepted` makes its process id the one heard.
    void Send(const QList<QByteArray>& writes, bool accepted) {
        QStringList arguments{m_server->Path()};
        for (const QByteArray& bytes : writes) arguments << QString::fromLatin1(bytes.toHex());
        QProcess sender;
        sender.start(QCoreApplication::applicationDirPath() + "/tool_frame_sender", arguments);
        ASSERT_TRUE(sender.waitForStarted(10000));
        m_accepted = accepted ? sender.processId() : -1;
        QElapsedTimer timer;
        timer.start();
        while (sender.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            sender.waitForFinished(10);
        }
        ASSERT_EQ(sender.exitCode(), 0);
        // What is left of the connection is served too.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QList<QPair<uint32_t, QByteArray>> Received() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received;
    }
    QStringList Log() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_log;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_received.clear();
        m_log.clear();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CToolMessageServer> m_server;
    std::atomic<qint64> m_accepted{-1};
    std::mutex m_lock;
    QList<QPair<uint32_t, QByteArray>> m_received;
    QStringList m_log;
};

TEST_F(Channel, TheSocketLivesInAFolderOnlyThisUserCanEnter) {
    const QFileInfo folder(QFileInfo(m_server->Path()).absolutePath());
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther),
              QFileDevice::Permissions());
    EXPECT_EQ(folder.ownerId(), geteuid());
}

TEST_F(Channel, TheAcceptedSenderIsHeardFrameByFrameInOrder) {
    const QByteArray progress = Record(50, true, false, "Varnok Brightbox");
    const QByteArray final = Record(0, false, true, "Varnok Brightbox");
    const QByteArray first = toolmsg::EncodeFrame(toolmsg::kCopyDataType, progress);
    // The first frame in two writes, the second right behind it.
    Send({first.left(3), first.mid(3) + toolmsg::EncodeFrame(toolmsg::kCopyDataType, final)}, true);
    const auto received = Received();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].first, toolmsg::kCopyDataType);
    EXPECT_EQ(received[0].second, progress);
    EXPECT_EQ(received[1].second, final);
}

TEST_F(Channel, BadFramesAreDroppedAndLogged) {
    const QByteArray unterminated = Record(1, true, false, "Tool").left(14);
    const QByteArray good = toolmsg::EncodeFrame(toolmsg::kCopyDataType, Record(7, true, false, "Tool"));
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"short", Header(toolmsg::kCopyDataType, 4) + QByteArray(4, '\0'), "short record"},
        {"oversized", Header(toolmsg::kCopyDataType, 1u << 20) + QByteArray(64, 'x'), "oversized record"},
        {"unterminated", Header(toolmsg::kCopyDataType, uint32_t(unterminated.size())) + unterminated,
         "name without terminator"},
        {"another data type", toolmsg::EncodeFrame(0x4A, Record(1, true, false, "Tool")), "data type"},
        {"incomplete", good.left(good.size() - 1), "incomplete frame"},
    };
    for (const Case& c : cases) {
        Clear();
        // A good frame behind a bad one is not heard either: the connection is over.
        Send(c.what == QLatin1String("incomplete") ? QList<QByteArray>{c.bytes} : QList<QByteArray>{c.bytes, good},
             true);
        EXPECT_TRUE(Received().isEmpty()) << c.what;
        EXPECT_TRUE(Log().join('\n').contains(QLatin1String(c.logged)))
            << c.what << ": " << Log().join('\n').toStdString();
    }
}

TEST_F(Channel, AStrangerIsNotHeardAtAll) {
    Send({toolmsg::EncodeFrame(toolmsg::kCopyDataType, Record(0, false, true, "Varnok Brightbox"))}, false);
    EXPECT_TRUE(Received().isEmpty());
    EXPECT_TRUE(Log().join('\n').contains(QLatin1String("refused a sender"))) << Log().join('\n').toStdString();
}

TEST(ProcessScan, SeesTheProgramOnlyWhileItRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("KDownloaderNoUI");
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    const QString other = dir.filePath("Other");
    ASSERT_TRUE(QFile::copy("/bin/sleep", other));

    EXPECT_FALSE(toolproc::IsProgramRunning(program));
    QProcess otherRun;
    otherRun.start(other, {"30"});
    ASSERT_TRUE(otherRun.waitForStarted());
    EXPECT_FALSE(toolproc::IsProgramRunning(program)) << "another program of the same kind does not count";

    QProcess run;
    run.start(program, {"30"});
    ASSERT_TRUE(run.waitForStarted());
    EXPECT_TRUE(toolproc::IsProgramRunning(program));
    run.kill();
    ASSERT_TRUE(run.waitForFinished());
    EXPECT_FALSE(toolproc::IsProgramRunning(program));
    otherRun.kill();
    otherRun.waitForFinished();
}

}  // namespace
