// Building the window in both modes: the menu of each profile, the sheet base, a rebuilt
// menu, the saved size and the language files of the rescue-disk builder.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "CBPBox.h"
#include "CBPMenu.h"
#include "MainWinFixture.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/pending/CPendingOperationFrame.h"

namespace {

using mwtest::MainWinFixture;

// The menu as ids in order, a submenu in brackets: "0 1 2 3 [4 5 7] 8 10".
QString MenuIds(QMenu* menu) {
    // Walks the menu recursively, and a submenu contributes only its brackets and contents, not an
    // id of its own. An action without data would show up as 0, the same as the settings entry.
    QStringList parts;
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            parts << QLatin1Char('[') + MenuIds(sub) + QLatin1Char(']');
        } else {
            parts << QString::number(action->data().toInt());
        }
    }
    return parts.join(QLatin1Char(' '));
}

// Lists a submenu's own title first and its entries right after it, so "Contact product manager"
// is followed by "Facebook", "Twitter" and "Send E-mail".
QStringList MenuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
        if (QMenu* sub = action->menu()) texts << MenuTexts(sub);
    }
    return texts;
}

class Construction : public MainWinFixture {
protected:
    // Gives back a finished window of either mode; a sheet needs the second call to get its
    // layout. It returns a pointer because a QObject cannot be copied.
    static std::unique_ptr<CMainWin> Build(int mode) {
        auto window = std::make_unique<CMainWin>(mode);
        if (mode == 0) window->CreateSheetLayout();
        return window;
    }
};

TEST_F(Construction, MenuHoldsTheEntriesOfEachProfile) {
    struct Profile {
        const char* name;
        bool winPE;
        const char* oem;
        int mode;
        const char* menu;
    };
    // The rescue system outweighs both the tag and the mode and leaves only entry 10. Otherwise a
    // tag that begins with MainLand replaces the submenu [4 5 7] with entry 9 in the main window:
    // "MainLand_2" does so, while "OEM_MainLand" only contains the word and does not. On a sheet
    // the tag changes nothing.
    const Profile profiles[] = {
        {"installed system", false, "", 1, "0 1 2 3 [4 5 7] 8 10"},
        {"edition with the MainLand prefix", false, "MainLand_2", 1, "0 1 2 3 9 8 10"},
        {"OEM tag without the prefix", false, "OEM_MainLand", 1, "0 1 2 3 [4 5 7] 8 10"},
        {"rescue system", true, "", 1, "10"},
        {"rescue system, MainLand", true, "MainLand", 1, "10"},
        {"wizard sheet", false, "", 0, "0 1 2 3 10"},
        {"wizard sheet, MainLand", false, "MainLand", 0, "0 1 2 3 10"},
        {"wizard sheet in the rescue system", true, "", 0, "10"},
    };
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(profile.name);
        // Both settings are written for every row, before the window is built, so no row inherits
        // the values of the one before.
        SetOemTag(profile.oem);
        SetConfig("Public", "IsWinPE", profile.winPE);
        auto window = Build(profile.mode);
        ASSERT_NE(window->MainMenu(), nullptr);
        EXPECT_EQ(MenuIds(window->MainMenu()).toStdString(), profile.menu);
    }
}

TEST_F(Construction, MenuEntriesCarryTheirTexts) {
    auto window = Build(1);
    EXPECT_EQ(MenuTexts(window->MainMenu()),
              QStringList({"Settings", "Check for updates", "Generate report", "Online Help", "Contact product manager",
                           "Facebook", "Twitter", "Send E-mail", "Contact technical support", "About"}));
}

TEST_F(Construction, RebuildingTheMenuReleasesTheOldOneLater) {
    auto window = Build(1);
    // A QPointer turns null when its object is destroyed, which lets the test watch the old menu
    // without owning it.
    QPointer<CBPMenu> old = window->MainMenu();
    window->CreateMainMenu();
    ASSERT_NE(window->MainMenu(), nullptr);
    // The old menu is still alive here, so the new one cannot have been given the same address by
    // chance.
    EXPECT_NE(window->MainMenu(), old.data());
    EXPECT_FALSE(old.isNull()) << "released by the event loop, not at once";
    // Deferred deletions wait for the event loop, which does not run in this test, so they are
    // delivered by hand; the null receiver means all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(MenuIds(window->MainMenu()), QStringLiteral("0 1 2 3 [4 5 7] 8 10"));
}

TEST_F(Construction, SheetBaseHasItsBoxesMenuTimerAndFilterButNoHomePage) {
    CMainWin sheet(0);
    EXPECT_EQ(sheet.centralWidget(), nullptr) << "a sheet builds its layout itself";
    sheet.CreateSheetLayout();
    EXPECT_EQ(sheet.objectName(), QStringLiteral("id_klt_MainUI"));
    EXPECT_EQ(sheet.windowTitle(), CUIPublic::GetProductName(true));
    EXPECT_FALSE(sheet.IsTitleButtonVisible(2)) << "no help button";
    EXPECT_TRUE(sheet.IsTitleButtonVisible(1));
    // These three getters return null on a sheet, so code shared by both modes has to allow for
    // that.
    EXPECT_EQ(sheet.PendingOperationFrame(), nullptr);
    EXPECT_EQ(sheet.ToolsBarFrame(), nullptr);
    EXPECT_EQ(sheet.DiskOperationFrame(), nullptr);

    ASSERT_NE(sheet.ContentBox(), nullptr);
    ASSERT_NE(sheet.HeaderBox(), nullptr);
    // Equal minimum and maximum fix the header's height at 60.
    EXPECT_EQ(sheet.HeaderBox()->minimumHeight(), 60);
    EXPECT_EQ(sheet.HeaderBox()->maximumHeight(), 60);
    // Neither widget has a parent yet. Adding them places them below the boxes, as the ancestor
    // checks show, and from then on Qt's parent ownership deletes them with the sheet.
    auto* page = new QLabel(QStringLiteral("page"));
    auto* next = new QPushButton(QStringLiteral("Next"));
    sheet.AddContentWidget(page, true, true, 0);
    sheet.AddHeaderWidget(next, false, 0, Qt::AlignRight);
    EXPECT_TRUE(sheet.ContentBox()->isAncestorOf(page));
    EXPECT_TRUE(sheet.HeaderBox()->isAncestorOf(next));

    ASSERT_NE(sheet.NotifyTimer(), nullptr);
    EXPECT_TRUE(sheet.NotifyTimer()->isActive());
    EXPECT_EQ(sheet.NotifyTimer()->interval(), 200);
    QEvent custom(static_cast<QEvent::Type>(CMainWin::kEventRefreshWindow));
    EXPECT_TRUE(QCoreApplication::sendEvent(&sheet, &custom)) << "the window filters its own events";
}

TEST_F(Construction, MainWindowHasItsFramesAndForgetsPendingMarks) {
    // Written before the window exists, so the empty value read at the end shows that construction
    // alone clears the mark.
    SetConfig("QuickPartition", "pendingMarkedDisk", QStringLiteral("1a2b3c4d"));
    CMainWin window(1);
    EXPECT_EQ(window.objectName(), QStringLiteral("id_ksv_MainUI"));
    ASSERT_NE(window.centralWidget(), nullptr);
    auto* topBar = window.findChild<CBPBox*>(QStringLiteral("id_ksv_TopBar"));
    ASSERT_NE(topBar, nullptr);
    ASSERT_NE(window.PendingOperationFrame(), nullptr);
    ASSERT_NE(window.DiskOperationFrame(), nullptr);
    EXPECT_TRUE(topBar->isAncestorOf(window.PendingOperationFrame()));
    EXPECT_TRUE(window.centralWidget()->isAncestorOf(window.DiskOperationFrame()));
    EXPECT_FALSE(topBar->isAncestorOf(window.DiskOperationFrame()));
    // The content box belongs to sheets; the main window fills its central widget with the frames
    // instead.
    EXPECT_EQ(window.ContentBox(), nullptr);
    ASSERT_NE(window.NotifyTimer(), nullptr);
    EXPECT_TRUE(window.NotifyTimer()->isActive());
    // GetString() takes the key first and then the section, the reverse of the fixture's
    // SetConfig() above.
    EXPECT_TRUE(CUIPublic::GetConfigIni()->GetString("pendingMarkedDisk", "QuickPartition").isEmpty());
}

TEST_F(Construction, ResizingSavesTheSizeOutsideTheRescueSystemOnly) {
    for (const bool winPE : {false, true}) {
        SCOPED_TRACE(winPE ? "rescue system" : "installed system");
        SetConfig("Public", "IsWinPE", winPE);
        // Reset in each round, otherwise the 1400 x 900 saved by the first round would still be
        // there in the second.
        SetConfig("Public", "MainWndSize", QSize(1200, 850));
        CMainWin window(1);
        // The new size comes first, then the old one. Sending the event does not itself resize the
        // widget, so the size to save has to come from the event.
        QResizeEvent resize(QSize(1400, 900), QSize(1200, 850));
        QCoreApplication::sendEvent(&window, &resize);
        QSize saved;
        CUIPublic::GetConfigIni()->GetSize("MainWndSize", saved, "Public");
        EXPECT_EQ(saved, winPE ? QSize(1200, 850) : QSize(1400, 900));
    }
}

TEST(PeLanguage, InstallFolderIsTheParentOfTheProgramsBinFolder) {
    // The folder holding the program must be named exactly "bin", and the result is that folder's
    // parent. With two such folders the last one counts: "/opt/bin/dw/bin/diskwright" gives
    // "/opt/bin/dw". Any other folder, "binaries" included, gives an empty string.
    const struct {
        const char* program;
        const char* folder;
    } cases[] = {
        {"/opt/dw/bin/diskwright", "/opt/dw"},
        {"/opt/bin/dw/bin/diskwright", "/opt/bin/dw"},
        {"/opt/dw/diskwright", ""},
        {"/opt/dw/binaries/diskwright", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainWin::PeInstallFolderOf(QString::fromLatin1(c.program)).toStdString(), c.folder) << c.program;
}

TEST(PeLanguage, WritesTheLanguageIntoTheBuildersExistingFilesOnly) {
    QTemporaryDir root;
    // Only the x64 folder is made, so the x86 call further down has nowhere to write.
    ASSERT_TRUE(QDir(root.path()).mkpath("VEREROV/x64"));
    const QString x64 = root.path() + "/VEREROV/x64/software.reg";
    // The builder's file is UTF-16LE with its byte-order mark; other lines stay as they are.
    const QString before = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\PE_Soft\\VARNOK\\KSV]\r\n"
        "\"Path\"=\"X:\\\\Program\"\r\n\"Language\"=\"English\"\r\n\r\n[HKEY_LOCAL_MACHINE\\PE_Soft\\Other]\r\n"
        "\"Language\"=\"Danish\"\r\n");
    {
        // The enclosing block closes the file, and so flushes it, before the function under test
        // opens it.
        QFile file(x64);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // size() counts UTF-16 units of two bytes each, hence the doubling. The units are copied
        // in memory order, which matches the FF FE mark on a little-endian machine.
        file.write(QByteArray("\xFF\xFE") +
                   QByteArray(reinterpret_cast<const char*>(before.utf16()), before.size() * 2));
    }
    EXPECT_TRUE(CMainWin::WritePeLanguageFile(root.path(), "German", "x64"));
    EXPECT_FALSE(CMainWin::WritePeLanguageFile(root.path(), "German", "x86")) << "no builder folder";
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/VEREROV/x86")) << "folders are never created";
    // A language with a quote and a line break could add lines of its own to the file, so it must
    // be refused. Coming after the successful write, it is also covered by the comparison below,
    // which would show any change it made.
    EXPECT_FALSE(CMainWin::WritePeLanguageFile(root.path(), "German\"\r\n[HKEY_LOCAL_MACHINE]", "x64"));

    QFile file(x64);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    ASSERT_TRUE(raw.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark and halves the rest to get the number of UTF-16 units.
    const QString after =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData() + 2), (raw.size() - 2) / 2);
    QString expected = before;
    // Only the builder's own section may change. "Danish" in the other section does not match this
    // text, so the expected file keeps it.
    expected.replace(QStringLiteral("\"Language\"=\"English\""), QStringLiteral("\"Language\"=\"German\""));
    EXPECT_EQ(after, expected);
}

}  // namespace
