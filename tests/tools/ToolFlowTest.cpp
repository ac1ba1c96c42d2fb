// The companion-tool flow of the main window with the real downloader over local fixtures:
// install prompt, download and installation, progress on the menu entry, the result event,
// the installed tool started; failures shown as such; a second tool after the first; a
// language change mid-download; the downloader's messages as the window reads them; a
// stranger on the channel refused; and which installed tools are started.
#include <QPointer>
#include <QProcess>

#include "CBPMenu.h"
#include "CMsgBox.h"
#include "ToolsTestKit.h"
#include "shell/toolsbar/CToolTipLabel.h"
#include "shell/toolsbar/CToolsBarFrame.h"
#include "shell/toolsbar/CToolsMenuItem.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

using toolstest::TestWin;
using toolstest::ToolsFixture;

const char kFailureTip[] = "Program is not successfully installed. Please try again.";

class ToolFlow : public ToolsFixture {
protected:
    void SetUp() override {
        ToolsFixture::SetUp();
        m_window = std::make_unique<TestWin>();
        m_window->WriteWindowHandleFile();
    }
    void TearDown() override {
        m_window.reset();
        ToolsFixture::TearDown();
    }

    // Answers every install prompt with "Install" and records its title and question.
    void AnswerInstall() {
        guitest::AnswerModals([this](QWidget* window, const QString&) {
            auto* question = window->findChild<QLabel*>("prompt_question");
            m_prompts << window->windowTitle() + " | " + (question ? question->text() : QString());
            return int(CBPPopWnd::Ok);
        });
    }
    void AnswerCancel() {
        guitest::AnswerModals([this](QWidget* window, const QString&) {
            m_prompts << window->windowTitle();
            return int(CBPPopWnd::Cancel);
        });
    }

    CToolsMenuItem* Item(int id) const { return m_window->GetToolMenuItem(id); }
    bool Finished(int id) const { return !Item(id)->StatusImage().isEmpty(); }
    bool Succeeded(int id) const { return Item(id)->StatusImage().endsWith("InstallYes.png"); }
    QString ResultEvent(int id, int reason) const {
        static const QMap<int, QString> sources{{4, "Home_ClickBrightbox"}, {5, "Home_ClickFMW"}};
        return QStringLiteral("Result_Install {\"Reason\":\"%1\",\"Result\":\"%2\"} @%3")
            .arg(reason)
            .arg(reason == 0 ? "Success" : "Fail", sources.value(id));
    }
    // The messages the window read for a tool, as "value download finish".
    QStringList MessagesOf(const QString& name) const {
        QStringList found;
        for (const QString& line : Messages()) {
            const QString prefix = "Name: " + name + " value: ";
            if (!line.startsWith(prefix)) continue;
            found << line.mid(prefix.size()).replace(" is_download: ", " ").replace(" is_finish: ", " ");
        }
        return found;
    }
    QString ChannelPath() const {
        QFile file(Path("VkDownloader/ksvHwnd.ini"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        uint32_t handle = 0;
        EXPECT_TRUE(toolpaths::ParseHandleLine(file.readAll(), &handle));
        return toolpaths::ChannelPath(Path("VkDownloader"), handle);
    }

    std::unique_ptr<TestWin> m_window;
    QStringList m_prompts;
};

TEST_F(ToolFlow, InstallsFromTheManifestShowsSuccessAndStartsTheTool) {
    WriteManifest({StandardEntry(4)});
    AnswerInstall();
    m_window->LaunchOrInstallTool(4);
    EXPECT_EQ(m_prompts, QStringList{"Install Advanced Utility | <b>Install Varnok Brightbox Now?</b>"});
    ASSERT_TRUE(WaitFor([&] { return Finished(4); })) << Log().join('\n').toStdString();

    EXPECT_TRUE(Succeeded(4)) << Log().join('\n').toStdString();
    EXPECT_EQ(Item(4)->Progress(), 100);
    EXPECT_TRUE(QueueEmpty(*m_window));
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(InstalledMarker(4)); })) << "the installed tool was started";
    EXPECT_EQ(RegString(UninstallKey(4), "DisplayIcon"),
              QDir::cleanPath(Path("programs") + "/Varnok Brightbox/tool") + ",0");
    // Download 0 and 100 (shown 0 % and 80 %), installation 0, 50 and 100, then the result.
    EXPECT_EQ(MessagesOf("Varnok Brightbox"), QStringList({"0 1 0", "100 1 0", "0 0 0", "50 0 0", "100 0 0", "0 0 1"}));
    EXPECT_EQ(Events(), QStringList({"InstallPrompt:Click_Install @Home_ClickBrightbox", ResultEvent(4, 0)}));
    const QString command = "qsFullPath:  " + DownloaderPath() +
                            " DOWNLOAD_VERSION=free ||| INSTALL_TYPE=1 ||| PRODUCT_NAME=Varnok Brightbox ||| "
                            "LANG=English ||| WINDOW_NAME=" +
                            CUIPublic::GetProductName(true);
    EXPECT_TRUE(toolstest::DebugLines::Instance().Lines().contains(command))
        << toolstest::DebugLines::Instance().Lines().join('\n').toStdString();
}

TEST_F(ToolFlow, FailuresShowTheFailureImageAndLeaveNothingInstalled) {
    struct Case {
        const char* what;
        std::function<QList<Entry>()> manifest;
        int reason;
        const char* says;  // the reason in the entry's tool tip
    };
    const QString hashRan = Path("fixtures/ran-wrong-hash");
    const QString failingRan = Path("fixtures/ran-failing");
    const Case cases[] = {
        {"wrong hash",
         [&] {
             Entry entry = StandardEntry(4, QStringLiteral("touch '%1'").arg(hashRan));
             entry.sha256 = QByteArray(64, 'a');
             return QList<Entry>{entry};
         },
         toolmsg::kToolHashMismatch, "did not match its checksum"},
        {"failing installer",
         [&] { return QList<Entry>{StandardEntry(4, QStringLiteral("touch '%1'; exit 3").arg(failingRan))}; },
         toolmsg::kToolInstallFailed, "The installer did not finish."},
        {"installer without the program",
         [&] {
             Entry entry = StandardEntry(4);
             entry.program = "bin/missing";
             return QList<Entry>{entry};
         },
         toolmsg::kToolInstallFailed, "The installer did not finish."},
        {"tool not in the manifest", [&] { return QList<Entry>{StandardEntry(5)}; }, toolmsg::kToolNotInManifest,
         "does not offer this program"},
    };
    AnswerInstall();
    for (const Case& c : cases) {
        m_window = std::make_unique<TestWin>();
        m_window->WriteWindowHandleFile();
        ClearEvents();
        WriteManifest(c.manifest());
        m_window->LaunchOrInstallTool(4);
        ASSERT_TRUE(WaitFor([&] { return Finished(4); })) << c.what;
        EXPECT_TRUE(Item(4)->StatusImage().endsWith("InstallNo.png")) << c.what;
        const QString tip = Item(4)->StatusLabel()->ToolTipText();
        EXPECT_TRUE(tip.startsWith(kFailureTip) && tip.contains(c.says)) << c.what << ": " << tip.toStdString();
        EXPECT_EQ(Item(4)->toolTip(), tip) << c.what;
        EXPECT_TRUE(QueueEmpty(*m_window)) << c.what;
        EXPECT_EQ(Events().value(1), ResultEvent(4, c.reason)) << c.what;
        EXPECT_TRUE(QDir(Path("programs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << c.what;
        EXPECT_TRUE(RegString(UninstallKey(4), "DisplayIcon").isEmpty()) << c.what;
        EXPECT_FALSE(QFile::exists(InstalledMarker(4))) << c.what;
    }
    EXPECT_FALSE(QFile::exists(hashRan)) << "an installer with the wrong digest never runs";
    EXPECT_TRUE(QFile::exists(failingRan));
}

TEST_F(ToolFlow, ASecondQueuedToolRunsAfterTheFirst) {
    WriteManifest({StandardEntry(4), StandardEntry(5)});
    AnswerInstall();
    m_window->LaunchOrInstallTool(4);
    m_window->LaunchOrInstallTool(5);
    EXPECT_EQ(m_prompts.size(), 2);
    // Asking again for a queued tool shows no second prompt.
    m_window->LaunchOrInstallTool(5);
    EXPECT_EQ(m_prompts.size(), 2);
    ASSERT_TRUE(WaitFor([&] { return Finished(4) && Finished(5); })) << Log().join('\n').toStdString();
    EXPECT_TRUE(Succeeded(4));
    EXPECT_TRUE(Succeeded(5));
    EXPECT_TRUE(QueueEmpty(*m_window));
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(InstalledMarker(4)) && QFile::exists(InstalledMarker(5)); }));
    // Every message of the first tool came before the first of the second.
    const QStringList messages = Messages();
    int lastFirst = -1, firstSecond = -1;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages[i].contains("Varnok Brightbox")) lastFirst = i;
        if (messages[i].contains("Varnok Filemend Wizard") && firstSecond < 0) firstSecond = i;
    }
    EXPECT_GE(firstSecond, 0);
    EXPECT_LT(lastFirst, firstSecond) << messages.join('\n').toStdString();
    EXPECT_TRUE(Events().contains(ResultEvent(4, 0)));
    EXPECT_TRUE(Events().contains(ResultEvent(5, 0)));
}

TEST_F(ToolFlow, ALanguageChangeMidDownloadShowsTheQueuedToolsWaitingAndTheResultOnTheNewEntries) {
    const QString release = Path("fixtures/release");
    WriteManifest({StandardEntry(4, WaitForRelease(release)), StandardEntry(5)});
    AnswerInstall();
    m_window->LaunchOrInstallTool(4);
    m_window->LaunchOrInstallTool(5);
    ASSERT_TRUE(WaitFor([&] { return MessagesOf("Varnok Brightbox").size() >= 3; })) << "the installer is running";
    QPointer<CToolsMenuItem> before = Item(4);

    m_window->Retranslate();
    ASSERT_NE(Item(4), before.data()) << "the menu was rebuilt";
    for (int id : {4, 5}) EXPECT_EQ(Item(id)->StatusLabel()->text().toStdString(), "waiting") << id;
    EXPECT_TRUE(Item(6)->StatusLabel()->isHidden()) << "a tool not queued starts with no status";

    WriteFile(release, "go");
    ASSERT_TRUE(WaitFor([&] { return Finished(4) && Finished(5); })) << Log().join('\n').toStdString();
    EXPECT_TRUE(Succeeded(4));
    EXPECT_TRUE(Succeeded(5));
    EXPECT_TRUE(QueueEmpty(*m_window));
}

TEST_F(ToolFlow, AStrangerOnTheChannelChangesNothingAndStartsNothing) {
    // The installer waits for a release, so the real downloader is mid-way while the stranger talks.
    const QString release = Path("fixtures/release");
    WriteManifest({StandardEntry(4, WaitForRelease(release))});
    AnswerInstall();
    m_window->LaunchOrInstallTool(4);
    ASSERT_TRUE(WaitFor([&] { return MessagesOf("Varnok Brightbox").contains("0 0 0"); }));
    const QString before = Item(4)->StatusLabel()->text();
    EXPECT_EQ(before.toStdString(), "80%");

    // A tool is installed and registered already: a forged success would start it.
    ASSERT_TRUE(QDir().mkpath(Path("programs") + "/Forged"));
    WriteFile(Path("programs") + "/Forged/tool", "#!/bin/sh\ntouch \"$(dirname \"$0\")/started.marker\"\n");
    QFile::setPermissions(Path("programs") + "/Forged/tool", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetRegString(UninstallKey(5), "DisplayIcon", Path("programs") + "/Forged/tool,0");

    toolmsg::ToolProgress forged;
    forged.name = ToolName(5);
    forged.isFinish = true;
    toolmsg::ToolProgress progress;
    progress.name = ToolName(4);
    progress.value = 10;
    progress.isDownload = true;
    QProcess stranger;
    stranger.start(
        QCoreApplication::applicationDirPath() + "/tool_frame_sender",
        {ChannelPath(), toolmsg::EncodeFrame(toolmsg::kCopyDataType, toolmsg::EncodeRecord(progress)).toHex(),
         toolmsg::EncodeFrame(toolmsg::kCopyDataType, toolmsg::EncodeRecord(forged)).toHex()});
    WaitFor(
        [&] {
            return Log().join('\n').contains("refused a sender") || !Item(5)->StatusLabel()->isHidden() ||
                   Item(4)->StatusLabel()->text() != before;
        },
        20000);
    stranger.waitForFinished();
    WaitFor([] { return false; }, 300);

    EXPECT_EQ(Item(4)->StatusLabel()->text(), before);
    EXPECT_TRUE(Item(5)->StatusLabel()->isHidden());
    EXPECT_FALSE(QFile::exists(Path("programs") + "/Forged/started.marker"));
    EXPECT_EQ(m_window->PopToolQueue(), 4);
    EXPECT_EQ(Messages().filter("Varnok Filemend Wizard"), QStringList());
    EXPECT_FALSE(Events().join('\n').contains("Result_Install"));
    EXPECT_TRUE(Log().join('\n').contains("refused a sender")) << Log().join('\n').toStdString();

    WriteFile(release, "go");
    ASSERT_TRUE(WaitFor([&] { return Finished(4); }));
    EXPECT_TRUE(Succeeded(4)) << "the real downloader is still heard";
}

TEST_F(ToolFlow, MessagesMoveTheEntryOfTheNamedTool) {
    struct Case {
        const char* what;
        uintptr_t type;
        QString name;
        int value;
        bool download;
        bool handled;
        const char* shown;
    };
    const Case cases[] = {
        {"downloading half", toolmsg::kCopyDataType, "Varnok Brightbox", 50, true, true, "40%"},
        {"installing half", toolmsg::kCopyDataType, "Varnok Brightbox", 50, false, true, "90%"},
        {"installing done", toolmsg::kCopyDataType, "Varnok Brightbox", 100, false, true, "100%"},
        {"out of range", toolmsg::kCopyDataType, "Varnok Brightbox", -5, false, true, "100%"},
        {"name of no tool", toolmsg::kCopyDataType, "Varnok Unknown", 10, true, false, "100%"},
        {"name differing in case", toolmsg::kCopyDataType, "varnok brightbox", 10, true, false, "100%"},
        {"another data type", 0x10002, "Varnok Brightbox", 10, true, false, "100%"},
    };
    for (const Case& c : cases) {
        toolmsg::ToolProgress progress;
        progress.name = c.name;
        progress.value = c.value;
        progress.isDownload = c.download;
        const QByteArray record = toolmsg::EncodeRecord(progress);
        toolmsg::CopyDataMessage message;
        message.dwData = c.type;
        message.cbData = uint32_t(record.size());
        message.lpData = record.constData();
        long result = 0;
        EXPECT_EQ(m_window->nativeEvent(toolmsg::kCopyDataEventType, &message, &result), c.handled) << c.what;
        EXPECT_EQ(result, c.handled ? 1 : 0) << c.what;
        EXPECT_EQ(Item(4)->StatusLabel()->text().toStdString(), c.shown) << c.what;
    }
    // A record whose length leaves its name unterminated is not read past its end.
    toolmsg::ToolProgress progress;
    progress.name = "Varnok Brightbox";
    progress.isFinish = true;
    const QByteArray record = toolmsg::EncodeRecord(progress);
    toolmsg::CopyDataMessage cut{toolmsg::kCopyDataType, uint32_t(record.size() - 2), record.constData()};
    long result = 0;
    EXPECT_FALSE(m_window->nativeEvent(toolmsg::kCopyDataEventType, &cut, &result));
    EXPECT_FALSE(Finished(4));
}

TEST_F(ToolFlow, StartsAnInstalledToolOnlyFromTheProgramsFolder) {
    const QString programs = Path("programs");
    ASSERT_TRUE(QDir().mkpath(programs + "/Varnok Brightbox"));
    const QString tool = programs + "/Varnok Brightbox/tool";
    WriteFile(tool, "#!/bin/sh\ntouch \"$(dirname \"$0\")/started.marker\"\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFile(Path("fixtures/outside"), "#!/bin/sh\ntouch \"$(dirname \"$0\")/started.marker\"\n");
    QFile::setPermissions(Path("fixtures/outside"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString uninstall = UninstallKey(4);
    const QString wow64 = QString(uninstall).replace("SOFTWARE\\", "SOFTWARE\\Wow6432Node\\");

    struct Case {
        const char* what;
        QString key;
        QString icon;
        bool started;
        QString marker;
    };
    const Case cases[] = {
        {"registered by a 64-bit installer", uninstall, tool + ",0", true,
         programs + "/Varnok Brightbox/started.marker"},
        {"registered by a 32-bit installer", wow64, tool + ",0", true, programs + "/Varnok Brightbox/started.marker"},
        {"icon without an index", uninstall, tool, false, QString()},
        {"outside the programs folder", uninstall, Path("fixtures/outside") + ",0", false,
         Path("fixtures/started.marker")},
        {"a program that is gone", uninstall, programs + "/Varnok Brightbox/gone,0", false, QString()},
        {"a relative path", uninstall, "Varnok Brightbox/tool,0", false, QString()},
    };
    AnswerCancel();
    for (const Case& c : cases) {
        QFile::remove(programs + "/Varnok Brightbox/started.marker");
        QFile::remove(Path("fixtures/started.marker"));
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, uninstall.toLocal8Bit().constData());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, wow64.toLocal8Bit().constData());
        SetRegString(c.key, "DisplayIcon", c.icon);
        m_prompts.clear();
        m_window->LaunchOrInstallTool(4);
        if (c.started) {
            EXPECT_TRUE(m_prompts.isEmpty()) << c.what;
            EXPECT_TRUE(WaitFor([&] { return QFile::exists(c.marker); }, 20000)) << c.what;
        } else {
            // Not startable: offered for installation again, and nothing ran.
            EXPECT_EQ(m_prompts, QStringList{"Install Advanced Utility"}) << c.what;
            WaitFor([] { return false; }, 200);
            if (!c.marker.isEmpty()) {
                EXPECT_FALSE(QFile::exists(c.marker)) << c.what;
            }
        }
    }
    EXPECT_TRUE(Events().contains("InstallPrompt:Click_Cancel @Home_ClickBrightbox"));
    EXPECT_TRUE(QueueEmpty(*m_window)) << "a cancelled prompt queues nothing";
}

TEST_F(ToolFlow, APelixEditionOpensTheWebPageInsteadOfDownloading) {
    SetOemTag("Pelix");
    // No prompt: any modal run fails the test.
    EXPECT_EQ(LinksOpenedBy([&] { m_window->LaunchOrInstallTool(4); }),
              QStringList{CUIPublic::GetToolsApps()[4].webPage});
    EXPECT_TRUE(QueueEmpty(*m_window));
}

}  // namespace
