// The install queue never sticks: a downloader that cannot be started, or that ends without
// its final message, leaves the tool shown as failed and the next queued tool is still
// tried; and closing the window mid-download ends the thread and the downloader.
#include "CMsgBox.h"
#include "ToolsTestKit.h"
#include "shell/toolsbar/CToolsMenuItem.h"
#include "shell/toolsbar/download/ToolMessage.h"

namespace {

using toolstest::TestWin;
using toolstest::ToolsFixture;

// Fixture for tests that run the real download thread from a main window. SetUp refuses modal
// boxes, so a test that installs something calls AnswerInstall first.
class ToolQueue : public ToolsFixture {
protected:
    void AnswerInstall() {
        guitest::AnswerModals([](QWidget*, const QString&) { return int(CBPPopWnd::Ok); });
    }
};

TEST_F(ToolQueue, ADownloaderThatCannotReportLeavesEveryQueuedToolFailedNotStuck) {
    struct Case {
        const char* what;
        std::function<void()> breakDownloader;
        int reason;
    };
    // The two breakages reach different reasons: with no file there is nothing to start, while the
    // script starts, exits with 0 and says nothing.
    const Case cases[] = {
        {"missing downloader", [&] { QFile::remove(DownloaderPath()); }, toolmsg::kToolNotStarted},
        {"downloader ending without a final message",
         [&] {
             QFile::remove(DownloaderPath());
             WriteFile(DownloaderPath(), "#!/bin/sh\nexit 0\n");
             // A newly written file has no execute permission. Without ExeOwner the script could
             // not be started, and this case would exercise the first reason again.
             QFile::setPermissions(DownloaderPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         },
         toolmsg::kToolNoFinalMessage},
    };
    AnswerInstall();
    for (const Case& c : cases) {
        c.breakDownloader();
        ClearEvents();
        TestWin window;
        window.WriteWindowHandleFile();
        window.LaunchOrInstallTool(4);
        window.LaunchOrInstallTool(5);
        // The status image stays empty until an entry gets its final status, so waiting for tool
        // 5's image means the checks below do not run while the second tool is still pending.
        ASSERT_TRUE(WaitFor([&] { return QueueEmpty(window) && !window.GetToolMenuItem(5)->StatusImage().isEmpty(); }))
            << c.what;
        for (int id : {4, 5}) {
            EXPECT_TRUE(window.GetToolMenuItem(id)->StatusImage().endsWith("InstallNo.png")) << c.what << " " << id;
            EXPECT_TRUE(
                Events().join('\n').contains(QStringLiteral("\"Reason\":\"%1\",\"Result\":\"Fail\"").arg(c.reason)))
                << c.what << ": " << Events().join('\n').toStdString();
        }
        EXPECT_EQ(Events().filter("Result_Install").size(), 2) << c.what;
    }
}

TEST_F(ToolQueue, ClosingTheWindowEndsTheThreadAndTheDownloader) {
    const QString release = Path("fixtures/release");
    // The installer loops until the release file exists, so the downloader is still busy when the
    // window closes.
    WriteManifest({StandardEntry(4, WaitForRelease(release))});
    AnswerInstall();
    {
        TestWin window;
        window.WriteWindowHandleFile();
        window.LaunchOrInstallTool(4);
        ASSERT_TRUE(WaitFor([&] { return Messages().size() >= 3; })) << "the installer is running";
        EXPECT_TRUE(toolproc::IsProgramRunning(DownloaderPath()));
    }
    // The window was destroyed at the end of the block above. This is checked before the release
    // file is written, so the downloader cannot have ended merely because its installer finished.
    EXPECT_FALSE(toolproc::IsProgramRunning(DownloaderPath()));
    // Lets an installer script that is still looping come to its end.
    WriteFile(release, "go");
    EXPECT_FALSE(Log().join('\n').contains("did not end in time"));
}

}  // namespace
