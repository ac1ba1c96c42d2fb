// The process helpers of the start-up code: optional libraries by name, the trace, the clone
// service client, the switch-configuration download and the shutdown request.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "StartupTestKit.h"
#include "Util.h"
#include "shell/startup/process/CSwitchConfigDownload.h"
#include "shell/startup/process/CloneClient.h"
#include "shell/startup/process/ProcessHelpers.h"
#include "shell/startup/process/SystemShutdownRequest.h"

namespace {

using startuptest::ReadFile;
using startuptest::WriteFile;

// Calls the start-up helpers with the log, the library folder and, where needed, the current
// folder moved into a temporary directory, then reads the files they leave there. Optional
// libraries come from the folder given to SetLibProcFolder, so each test decides which of them
// exist by choosing that folder. The log file, library folder, message handler and hooks are
// shared by the whole process, so the fixture or the test that changes one puts it back.
class ProcessHelpers : public guitest::DemoDisks {
protected:
    void SetUp() override {
        guitest::DemoDisks::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // Kept so that TearDown can give later tests their log back.
        m_logFile = CLogWriter::LogFile();
        CLogWriter::SetLogFile(m_dir.filePath("diskwright.log").toStdString());
    }
    void TearDown() override {
        CLogWriter::SetLogFile(m_logFile);
        SetLibProcFolder(std::string());
        guitest::DemoDisks::TearDown();
    }
    // The trace sink writes trace.log into the folder of the log file set in SetUp.
    QString Trace() const { return QString::fromUtf8(ReadFile(m_dir.filePath("trace.log"))); }

    QTemporaryDir m_dir;
    std::string m_logFile;
};

TEST_F(ProcessHelpers, OptionalLibrariesAreFoundByNameInTheProgramFolderOnly) {
    SetLibProcFolder((guitest::DistFolder() + "/bin").toStdString());
    EXPECT_NE(GetLibProc("TraceSink.dll", "log_write"), nullptr);
    EXPECT_EQ(GetLibProc("TraceSink.dll", "no_such_export"), nullptr);

    TraceLog("[KSV]now running...");
    EXPECT_EQ(GetLibProc("Missing.dll", "f"), nullptr);
    // Names that could climb out of the program folder are refused without loading.
    EXPECT_EQ(GetLibProc("../bin/TraceSink.dll", "log_write"), nullptr);
    EXPECT_EQ(GetLibProc("/usr/lib/x86_64-linux-gnu/libc.so.6", "printf"), nullptr);
    // A missing export leaves no line, only a library that was not loaded does. 126 is the Windows
    // error for a module not found, 123 the one for an invalid name, which shows that the two
    // paths were refused and not searched for.
    EXPECT_EQ(Trace(),
              "[KSV]now running...\n"
              "Loadd Missing.dll err=126\n"
              "Loadd ../bin/TraceSink.dll err=123\n"
              "Loadd /usr/lib/x86_64-linux-gnu/libc.so.6 err=123\n");
}

TEST_F(ProcessHelpers, WithoutTheTraceSinkTracesAreDroppedAndNothingRecurses) {
    SetLibProcFolder(m_dir.path().toStdString());
    TraceLog("dropped %d", 1);
    // A failed load is itself traced, and the trace needs a library that is missing here too. If
    // that second failure were traced again, the calls would never end.
    EXPECT_EQ(GetLibProc("Missing.dll", "f"), nullptr);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("trace.log")));
}

TEST_F(ProcessHelpers, TheCloneClientAnswersMinusOneWithoutItsLibrary) {
    // The client looks its library up once per process: here in a folder without it.
    SetLibProcFolder(m_dir.path().toStdString());
    EXPECT_EQ(CloneClientSetServerPath(u"/nowhere"), -1);
    EXPECT_EQ(CloneClientCreateServer(), -1);
    EXPECT_EQ(CloneClientCloseServer(), -1);
}

TEST_F(ProcessHelpers, WideTextConversionsKeepUtf16Units) {
    const QString text = QStringLiteral("Disk \u00e9\U0001F4BE");
    EXPECT_EQ(QStringToWString(text), u"Disk \u00e9\U0001F4BE");
    EXPECT_TRUE(QStringToWString(QString()).empty());
    char16_t buffer[6] = {};
    // The text has 8 UTF-16 units, the last two being one surrogate pair. A buffer of 6 takes 5
    // units and the terminating null, and the result counts only the 5.
    EXPECT_EQ(QStringToWcharBuffer(text, buffer, 6), 5);
    EXPECT_EQ(std::u16string(buffer), u"Disk ");
    EXPECT_EQ(QStringToWcharBuffer(text, nullptr, 6), 0);
}

// The download runs in a program tree of its own: bin/ current, res/ beside it.
TEST_F(ProcessHelpers, TheSwitchConfigurationIsReplacedOnlyByASuccessfulDownload) {
    const QString bin = m_dir.filePath("tree/bin"), res = m_dir.filePath("tree/res");
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(res));
    const QString oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(bin));
    Util::setProgramFolder(bin);
    SetLibProcFolder(DW_TEST_DOWNLOAD);
    using CallsFn = int (*)();
    // The counters live inside the download library, so they are fetched through GetLibProc, the
    // same way to the library as the program's own.
    auto calls = reinterpret_cast<CallsFn>(GetLibProc("VkDownload.dll", "fake_download_calls"));
    auto urlLength = reinterpret_cast<CallsFn>(GetLibProc("VkDownload.dll", "fake_last_url_length"));
    auto reset = reinterpret_cast<void (*)()>(GetLibProc("VkDownload.dll", "fake_reset"));
    ASSERT_TRUE(calls && urlLength && reset);

    const QByteArray original = "[Switch]\nsmartAdjust=0\n";
    const QString source = m_dir.filePath("online.ini");
    WriteFile(source, "[Switch]\nsmartAdjust=1\n");
    struct Row {
        const char* name;
        QString address;
        int downloads;
        QByteArray switchConfig;  // afterwards
    };
    // The failing address makes the library leave a partial file, which the program has to remove.
    // The HTML page downloads without error and is refused for its content, so the call is counted
    // but the old configuration stays.
    const Row rows[] = {
        {"a downloadable address", "file://" + source, 1, "[Switch]\nsmartAdjust=1\n"},
        {"an address that fails", "file://" + m_dir.filePath("gone.ini"), 1, original},
        {"no address", QString(), 0, original},
        {"a download the UI services refuse", "file://" + m_dir.filePath("page.html"), 1, original},
    };
    WriteFile(m_dir.filePath("page.html"), "<html>captive portal</html>\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        // Written again for each row, since the first one replaces it.
        WriteFile(res + "/switchconfig.ini", original);
        WriteFile(res + "/UIConfig.ini", "[Info]\nonlineConfig=" + row.address.toUtf8() + "\n");
        // 0 is returned for failed downloads too, so the result says nothing about success; only
        // the files do.
        EXPECT_EQ(OnlineSwitchConfigThreadProc(nullptr), 0u);
        EXPECT_EQ(calls(), row.downloads);
        EXPECT_EQ(ReadFile(res + "/switchconfig.ini"), row.switchConfig);
        EXPECT_FALSE(QFile::exists(res + "/_temp_switch_config.ini.vkd")) << "no partial download is left";
    }

    // An address longer than 259 characters reaches the library cut to 259.
    reset();
    WriteFile(res + "/UIConfig.ini", "[Info]\nonlineConfig=file:///" + QByteArray(300, 'a') + "\n");
    OnlineSwitchConfigThreadProc(nullptr);
    EXPECT_EQ(urlLength(), 259);

    // Run on its thread, the download ends before the end of the run is waited for.
    reset();
    // The old content is put back first, so that the new one can only come from the thread.
    WriteFile(res + "/switchconfig.ini", original);
    WriteFile(res + "/UIConfig.ini", "[Info]\nonlineConfig=file://" + source.toUtf8() + "\n");
    CSwitchConfigDownload::Start();
    EXPECT_TRUE(CSwitchConfigDownload::Finish(10000));
    EXPECT_EQ(ReadFile(res + "/switchconfig.ini"), "[Switch]\nsmartAdjust=1\n");

    // The current folder lies inside m_dir, which is deleted with the fixture, so it has to be
    // left before that.
    Util::setProgramFolder(guitest::ProgramFolder());
    QDir::setCurrent(oldCurrent);
}

TEST_F(ProcessHelpers, ARequestToShutTheMachineDownEndsTheProgramAndIsOnlyRecorded) {
    std::vector<std::string> lines;
    // The hook refers to the local lines, so it has to be removed before the test returns.
    CLogWriter::SetCaptureHook([&lines](const std::string& line) { lines.push_back(line); });
    InstallSystemShutdownHook();
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    // Ends the event loop with 1 if the request does not, so that a failure cannot hang the test.
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    EXPECT_TRUE(CUIPublic::ShutdownSystem(true));
    // The request is made before the loop runs, when QCoreApplication::exit would have no effect.
    // The end of the program therefore has to be still pending when exec starts, and 0 shows that
    // it came from the request and not from the timer.
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_FALSE(timedOut);
    CLogWriter::SetCaptureHook(nullptr);
    CUIPublic::SetExitWindowsHook(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "System shutdown requested (power off, flags=0xC, reason=0x80020003): recorded, the machine is left "
              "running");
}

TEST_F(ProcessHelpers, QtMessagesGoToTheDebugLogOneLineEach) {
    const QString oldCurrent = QDir::currentPath();
    // The handler writes UIDebugInfo.log into the current folder.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    QtMessageHandler previous = qInstallMessageHandler(&UiDebugInfoMessageHandler);
    qWarning("first");
    qDebug("second %d", 2);
    // Put back before the file is read, so that no later message of Qt is added to it.
    qInstallMessageHandler(previous);
    EXPECT_EQ(ReadFile(m_dir.filePath("UIDebugInfo.log")), "first\nsecond 2\n");
    QDir::setCurrent(oldCurrent);
}

}  // namespace
