// The wizard sheet in a main window: its buttons per variant, clicks turned into navigation and
// sigBtnClicked, the window it refuses to show, the title bar's close that does nothing, the
// help link of the page on show, and the close event of the page on show.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "CBPBox.h"
#include "OwnDisks.h"
#include "ScriptedPage.h"
#include "dialogs/wizard/CMainWizardSheet.h"

namespace {

// The journal writes page ids in hexadecimal without the prefix, so kHome appears there as
// "10000101".
constexpr unsigned kHome = 0x10000101, kScan = 0x10000102, kClone = 0x10000305;

// A sheet whose pages follow a script: the test names the ids, then sets on each page where Next
// and Back lead or what its start returns. The journal is borrowed and must outlive the sheet.
class ProbeSheet : public CMainWizardSheet {
public:
    ProbeSheet(bool recovery, std::vector<unsigned> ids, QStringList* journal)
        : CMainWizardSheet(recovery), m_ids(std::move(ids)), m_journal(journal) {}
    // The first id becomes the start page, so the list must not be empty.
    void CreatePages() override {
        for (unsigned id : m_ids) {
            m_pages[id] = new ScriptedPage(id, this, m_journal);
            AddPage(m_pages[id]);
        }
        m_startPageId = int(m_ids.front());
    }
    // Throws for an id that was not given, and for every id before the pages are made.
    ScriptedPage& Page(unsigned id) { return *m_pages.at(id); }
    // Tests count buttons by index, GetButton takes one bit per button: index 3 asks for 8. The
    // result is null if the widget is not a push button.
    QPushButton* Button(int index) const { return qobject_cast<QPushButton*>(GetButton(1 << index)); }
    // Pages are made by ShowWindow; a test may want them before.
    void MakePages() { CreatePages(); }

private:
    std::vector<unsigned> m_ids;
    QStringList* m_journal;
    std::map<unsigned, ScriptedPage*> m_pages;
};

using MainWizardSheet = wiztest::OwnDisks;

TEST_F(MainWizardSheet, EachVariantNamesItsPushButtonsAndPlacesThemInTheBar) {
    QStringList journal;
    for (bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery" : "partition manager");
        ProbeSheet sheet(recovery, {kHome}, &journal);
        const QString prefix = recovery ? "id_klt_wizardBtn_" : "id_ksv_wizardBtn_";
        const char* names[] = {"Back", "Next", "Cancel"};
        // Back, Next and Cancel have the indexes 2, 3 and 4, so `i - 2` finds the name.
        for (int i = 2; i <= 4; ++i) {
            QPushButton* button = sheet.Button(i);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->objectName(), prefix + names[i - 2]);
            EXPECT_EQ(button->text(), names[i - 2]);
            EXPECT_TRUE(sheet.HeaderBox()->isAncestorOf(button));
        }
        EXPECT_TRUE(sheet.ContentBox()->isAncestorOf(sheet.GetPageBox()));
        EXPECT_EQ(sheet.GetWidget(), &sheet);
        EXPECT_EQ(sheet.Mode(), 0);
    }
}

TEST_F(MainWizardSheet, ClicksNavigateAndAreSignalledForThePages) {
    QStringList journal;
    ProbeSheet sheet(false, {kHome, kScan}, &journal);
    ASSERT_TRUE(sheet.ShowWindow());
    EXPECT_TRUE(sheet.isVisible());
    // Attached after the window is shown, so it records the clicks alone.
    QSignalSpy clicks(&sheet, &CMainWizardSheet::sigBtnClicked);
    // The pages exist only once ShowWindow has made them, so their script cannot be set earlier.
    sheet.Page(kHome).next = kScan;
    sheet.Page(kScan).prev = 0;

    QTest::mouseClick(sheet.Button(3), Qt::LeftButton);
    EXPECT_EQ(sheet.GetCurrentPage()->GetPageId(), kScan);
    // The page names no predecessor (`prev` is 0), yet Back returns to the page shown before it.
    QTest::mouseClick(sheet.Button(2), Qt::LeftButton);
    EXPECT_EQ(sheet.GetCurrentPage()->GetPageId(), kHome);
    // Cancel of the plain sheet reaches the pages only as the signal.
    QTest::mouseClick(sheet.Button(4), Qt::LeftButton);
    EXPECT_EQ(sheet.GetCurrentPage()->GetPageId(), kHome);
    EXPECT_FALSE(journal.contains("cancel 10000101"));
    // Something that is not a push button is ignored.
    QLabel label;
    sheet.slotBtnClicked(&label);
    QList<int> signalled;
    for (const QList<QVariant>& call : clicks) signalled << call.value(0).toInt();
    // The signal carries the button's index, not its bit. The label adds no entry, so three clicks
    // give three numbers.
    EXPECT_EQ(signalled, (QList<int>{3, 2, 4}));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(m_quits.isEmpty());
}

TEST_F(MainWizardSheet, AStartPageThatCannotBeShownKeepsTheWindowHidden) {
    QStringList journal;
    struct FailingSheet : ProbeSheet {
        using ProbeSheet::ProbeSheet;
        // The base makes the pages first, because Page() needs them; the non-zero start result is
        // in place before the sheet tries to show the page.
        void CreatePages() override {
            ProbeSheet::CreatePages();
            Page(kHome).initResult = 0x1001;
        }
    } sheet(false, {kHome}, &journal);
    EXPECT_FALSE(sheet.ShowWindow());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.GetCurrentPage(), nullptr);
}

TEST_F(MainWizardSheet, TheTitleBarsCloseDoesNothingOnAPlainSheet) {
    QStringList journal;
    ProbeSheet sheet(false, {kHome}, &journal);
    ASSERT_TRUE(sheet.ShowWindow());
    // Both ways of closing are tried one after the other; neither may hide the window, ask the
    // program to quit or drop the current page.
    sheet.OnTitleButtonClicked(5);
    sheet.CloseWindow(true);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(m_quits.isEmpty());
    EXPECT_NE(sheet.GetCurrentPage(), nullptr);
}

TEST_F(MainWizardSheet, HelpOpensTheAddressWithTheKeyOfThePageOnShow) {
    const QString address = QString::fromStdString(CUIPublic::GetUrl(QStringLiteral("ID_LINK_HELP_MAIN")));
    // An empty address would make the expected links meaningless, so the test stops here.
    ASSERT_FALSE(address.isEmpty());
    struct Case {
        const char* name;
        unsigned page;
        QString link;
    };
    // Every sheet here is built with `recovery` false, yet the scan page gets its KLT key: the key
    // depends on the page id, not on the variant. An unlisted id opens the bare address.
    const Case cases[] = {
        {"clone progress", kClone, address + "?=KSV_WizardSheet_Clone_Progress"},
        {"recovery scan", kScan, address + "?=KLT_WizardSheet_PartitionRecovery_Scan"},
        {"a page without a key", 0x10000999, address},
    };
    QStringList journal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSheet sheet(false, {c.page}, &journal);
        ASSERT_TRUE(sheet.ShowWindow());
        // Drops what showing the window recorded, so the list holds only what F1 opened.
        ClearRecords();
        QTest::keyClick(&sheet, Qt::Key_F1);
        EXPECT_EQ(Links(), QStringList{c.link});
    }
    // No address for the language: nothing opens.
    SetRegString("Software\\VARNOK\\KSV", "Language", "Klingon");
    CUIPublic::ResetUrlSection();
    ProbeSheet sheet(false, {kClone}, &journal);
    ASSERT_TRUE(sheet.ShowWindow());
    ClearRecords();
    // Called directly, on a page that has a key, so only the missing address can keep the list
    // empty.
    sheet.ShowHelp();
    EXPECT_TRUE(Links().isEmpty());
}

TEST_F(MainWizardSheet, ClosingReportsThePageOnShowUnlessTheWizardFinished) {
    QStringList journal;
    {
        ProbeSheet sheet(false, {kScan}, &journal);
        ASSERT_TRUE(sheet.ShowWindow());
        ClearRecords();
        // Closing in the middle of the wizard does three things: it reports the page's close
        // event, asks to quit with code 0 and hides the window.
        sheet.OnClosed();
        EXPECT_EQ(Events(), QStringList{"ScanResult:Click_Close"});
        EXPECT_EQ(m_quits, QList<int>{0});
        EXPECT_FALSE(sheet.isVisible());
    }
    // The first sheet's quit is still recorded; without clearing it the later comparison would see
    // two entries.
    m_quits.clear();
    ProbeSheet sheet(false, {kScan}, &journal);
    ASSERT_TRUE(sheet.ShowWindow());
    ClearRecords();
    // Next on this page now finishes the wizard. The quit code is 0 as before, so only the missing
    // close event tells this ending from the first.
    sheet.Page(kScan).next = CWizardPage::kFinish;
    QTest::mouseClick(sheet.Button(3), Qt::LeftButton);
    EXPECT_EQ(m_quits, QList<int>{0});
    EXPECT_TRUE(Events().isEmpty());
}

}  // namespace
