// The wizard sheet on its own (hosted in a plain window): where Next, Back, Cancel and Close
// lead for each answer a page gives, the fall-back when a page fails to activate, and the
// buttons the masks show, hide, enable and name.
#include <QAbstractButton>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "CBPBox.h"
#include "CBPWaitBtn.h"
#include "GuiTestKit.h"
#include "ScriptedPage.h"
#include "dialogs/wizard/CWizardSheet.h"

namespace {

constexpr unsigned A = 0x100, B = 0x200, C = 0x300;

// CreateLayout runs in the constructor because the fixture takes the main box and the button box
// out of the sheet straight after building it.
class RecordingSheet : public CWizardSheet {
public:
    explicit RecordingSheet(QStringList* journal) : m_journal(journal) { CreateLayout(); }
    // The two texts differ so that a test expecting "closed" also checks that the current page was
    // already dropped when this handler ran.
    void OnClosed() override { *m_journal << (GetCurrentPage() ? "closed with a page" : "closed"); }
    void OnFinish(int code) override { *m_journal << QStringLiteral("finish %1").arg(code); }

private:
    QStringList* m_journal;
};

class WizardSheet : public ::testing::Test {
protected:
    // Runs before each test and again for each table case, so it first takes down the sheet of the
    // round before. The journal is cleared after that, so nothing written until then reaches the
    // new round.
    void SetUp() override {
        guitest::EnsureApp();
        TearDown();
        m_journal.clear();
        m_pages.clear();
        m_sheet = std::make_unique<RecordingSheet>(&m_journal);
        m_host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_host.get());
        layout->addWidget(m_sheet->GetMainBox());
        layout->addWidget(m_sheet->GetButtonBox());
        for (unsigned id : {C, A, B}) {  // registered out of order: the sheet keeps them by id
            m_pages[id] = new ScriptedPage(id, m_sheet.get(), &m_journal);
            m_sheet->AddPage(m_pages[id]);
        }
        m_host->show();
        // A widget has keyboard focus only while its window is the active one, and
        // ButtonsFollowTheMasks asks the buttons for hasFocus().
        QApplication::setActiveWindow(m_host.get());
    }
    void TearDown() override {
        m_sheet.reset();  // the sheet goes before the window that took in its boxes
        m_host.reset();
    }

    ScriptedPage& Page(unsigned id) { return *m_pages[id]; }
    // 0 stands for "no page", which is unambiguous here because the registered ids start at 0x100.
    unsigned Current() const { return m_sheet->GetCurrentPage() ? m_sheet->GetCurrentPage()->GetPageId() : 0; }
    QList<unsigned> History() const {
        QList<unsigned> ids;
        for (CWizardPage* page : m_sheet->GetHistory()) ids << page->GetPageId();
        return ids;
    }
    // Whether the page's content is the one packed into the page box.
    bool Packed(unsigned id) const {
        // Compares the whole list of children, so a widget left over from the page before fails
        // the check just as a missing one does.
        return m_sheet->GetPageBox()->GetChildren() == QList<QWidget*>{m_pages.at(id)->GetWidget()};
    }
    // Shows A, then goes on to each further page by Next.
    void WalkTo(std::initializer_list<unsigned> pages) {
        ASSERT_TRUE(m_sheet->ShowPage(A, true));
        unsigned from = A;
        for (unsigned id : pages) {
            // The answers stay set after the walk: WalkTo({B, C}) leaves A answering B, B
            // answering C, and the history at {A, B}.
            Page(from).next = id;
            m_sheet->GoNext();
            ASSERT_EQ(Current(), id);
            from = id;
        }
        // Drops the calls made on the way, so a test compares only what its own step causes.
        m_journal.clear();
    }
    // Takes a bit position, not a mask: 2 is Back (4), 3 is Next (8) and 4 is Cancel (16).
    QWidget* Button(int index) const { return m_sheet->GetButton(1 << index); }

    QStringList m_journal;
    std::unique_ptr<RecordingSheet> m_sheet;
    std::unique_ptr<QWidget> m_host;
    std::map<unsigned, ScriptedPage*> m_pages;
};

TEST_F(WizardSheet, NextGoesWhereThePageSays) {
    struct Case {
        const char* name;
        unsigned answer;
        // The page id expected afterwards, or 0 when the wizard has ended.
        unsigned current;
        QList<unsigned> history;
        QStringList journal;
    };
    const Case cases[] = {
        {"stay", CWizardPage::kStay, A, {}, {"next 100"}},
        {"its own id", A, A, {}, {"next 100"}},
        {"an id no page has", 0x999, A, {}, {"next 100"}},
        {"another page", B, B, {A}, {"next 100", "init 200 0", "layout 200 0"}},
        {"finish", CWizardPage::kFinish, 0, {}, {"next 100", "finish 4", "closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sheet for each case, since a page initialised or a history filled by one row
        // would change the journal of the next.
        SetUp();
        ASSERT_TRUE(m_sheet->ShowPage(A, true));
        m_journal.clear();
        Page(A).next = c.answer;
        m_sheet->GoNext();
        EXPECT_EQ(Current(), c.current);
        EXPECT_EQ(History(), c.history);
        EXPECT_EQ(m_journal, c.journal);
        // After a finish there is no current page whose content could be looked up.
        if (c.current) {
            EXPECT_TRUE(Packed(c.current));
        }
        TearDown();
    }
}

// Only the low bits of a handler's result count as failure: 0x1001 and 0x2FFF fail, while 0x1000
// and 0x7000, whose low twelve bits are zero, let the page be shown.
TEST_F(WizardSheet, APageThatFailsToActivateLeavesTheSheetOnThePageShown) {
    struct Case {
        const char* name;
        unsigned initResult, layoutResult;
        bool shown;
    };
    const Case cases[] = {
        {"Initialize fails", 0x1001, 0, false},
        {"Layout fails", 0, 0x2FFF, false},
        {"only high bits set: success", 0x1000, 0x7000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Starting from B rather than A gives the history an entry, so the test can tell that a
        // failed step neither adds B to it nor loses A.
        WalkTo({B});
        Page(B).next = C;
        Page(C).initResult = c.initResult;
        Page(C).layoutResult = c.layoutResult;
        m_sheet->GoNext();
        if (c.shown) {
            EXPECT_EQ(Current(), C);
            EXPECT_EQ(History(), (QList<unsigned>{A, B}));
            TearDown();
            continue;
        }
        EXPECT_EQ(Current(), B);
        EXPECT_EQ(History(), QList<unsigned>{A});
        // The page left behind is shown again as the last step, with argument 1. A plain return,
        // as in BackToStartUnwindsEveryPage, passes 0.
        EXPECT_TRUE(m_journal.endsWith("reshow 200 1")) << m_journal.join(", ").toStdString();
        EXPECT_TRUE(Packed(B));
        // The failed page was not initialised: the next try starts it again.
        EXPECT_FALSE(Page(C).IsInitialized());
        Page(C).initResult = Page(C).layoutResult = 0;
        m_journal.clear();
        m_sheet->GoNext();
        EXPECT_EQ(Current(), C);
        // Expecting "init 300 0" matters most for the case where only Layout failed: Initialize
        // had succeeded there and must still run again.
        EXPECT_EQ(m_journal, (QStringList{"next 200", "init 300 0", "layout 300 0"}));
        TearDown();
    }
}

TEST_F(WizardSheet, BackReturnsToThePreviousPageOrStays) {
    // An empty history: the page is not even asked.
    ASSERT_TRUE(m_sheet->ShowPage(A, true));
    m_journal.clear();
    m_sheet->GoBack();
    EXPECT_TRUE(m_journal.isEmpty());

    struct Case {
        const char* name;
        // Only kStay and the page's own id hold the sheet in place. Any other value, such as 0,
        // merely permits going back; the target comes from the history.
        unsigned answer;
        unsigned reshowResult;  // of the page going back to
        unsigned current;
        QList<unsigned> history;
    };
    const Case cases[] = {
        {"stay", CWizardPage::kStay, 0, C, {A, B}},
        {"its own id", C, 0, C, {A, B}},
        {"any other answer", 0, 0, B, {A}},
        // The page going back to fails: the sheet stays where it is, history kept.
        {"the previous page fails", 0, 0x1001, C, {A, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WalkTo({B, C});
        Page(C).prev = c.answer;
        Page(B).reshowResult = c.reshowResult;
        m_sheet->GoBack();
        EXPECT_EQ(Current(), c.current);
        EXPECT_EQ(History(), c.history);
        EXPECT_TRUE(Packed(c.current));
        // When B cannot be shown again, C is reshown with argument 1, the same fall-back as after
        // a failed Next.
        if (c.reshowResult) {
            EXPECT_TRUE(m_journal.endsWith("reshow 300 1"));
        }
        TearDown();
    }
}

// Page B keeps its default answer kStay, so this also covers that such an answer from a page in
// between does not stop the unwinding. B is asked but not reshown; ReShow is called for A alone.
TEST_F(WizardSheet, BackToStartUnwindsEveryPage) {
    WalkTo({B, C});
    Page(C).prev = 0;
    m_sheet->GoBackToStart();
    EXPECT_EQ(Current(), A);
    EXPECT_TRUE(History().isEmpty());
    EXPECT_EQ(m_journal, (QStringList{"prev 300", "prev 200", "reshow 100 0"}));
    EXPECT_TRUE(Packed(A));
}

TEST_F(WizardSheet, CancelAndCloseEndTheWizardUnlessThePageRefuses) {
    struct Case {
        const char* name;
        bool close;  // Close, else Cancel
        // Low bits refuse, as with activation results: 0x001 keeps the wizard open, 0x1000 does
        // not.
        unsigned cancel;
        bool refuseClose;
        bool ended;
    };
    const Case cases[] = {
        {"cancel refused (low bits)", false, 0x001, false, false},
        {"cancel accepted (high bits only)", false, 0x1000, false, true},
        {"cancel accepted", false, 0, false, true},
        {"close refused", true, 0, true, false},
        {"close accepted", true, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WalkTo({B});
        Page(B).cancel = c.cancel;
        Page(B).refuseClose = c.refuseClose;
        bool stays = false;
        if (c.close) {
            // Close answers true when the page refused and the wizard stays open, the reverse of a
            // success flag.
            stays = m_sheet->Close();
        } else {
            m_sheet->Cancel();
        }
        EXPECT_EQ(Current(), c.ended ? 0u : B);
        EXPECT_EQ(History().isEmpty(), c.ended);
        // QStringList::contains compares whole entries, so "closed with a page" would not pass for
        // "closed".
        EXPECT_EQ(m_journal.contains("closed"), c.ended);
        if (c.close) {
            EXPECT_EQ(stays, !c.ended);
        }
        TearDown();
    }
}

TEST_F(WizardSheet, ButtonsFollowTheMasks) {
    ASSERT_TRUE(m_sheet->ShowPage(A, true));
    EXPECT_EQ(m_sheet->GetVisibleButtons(), CWizardSheet::kMaskAll);
    EXPECT_TRUE(Button(3)->hasFocus());
    // The loop runs over bit positions, hence names[i - 2]: position 2 is "Back", 3 is "Next", 4
    // is "Cancel".
    for (int i = 2; i <= 4; ++i) {
        const QStringList names{"Back", "Next", "Cancel"};
        EXPECT_EQ(Button(i)->objectName(), "id_wizardBtn_" + names[i - 2]);
        EXPECT_NE(qobject_cast<CBPWaitBtn*>(Button(i)), nullptr);
    }
    // A last page hides Back and Next and gives Cancel the focus; the next page shows all again.
    Page(A).next = B;
    Page(B).last = true;
    Page(B).next = C;
    m_sheet->GoNext();
    EXPECT_EQ(m_sheet->GetVisibleButtons(), CWizardSheet::kMaskCancel);
    EXPECT_TRUE(Button(4)->hasFocus());
    m_sheet->GoNext();
    EXPECT_EQ(m_sheet->GetVisibleButtons(), CWizardSheet::kMaskAll);

    struct Case {
        const char* name;
        // A pointer to the member function lets one table drive both ShowButtons and
        // EnableButtons, which take the same arguments.
        void (CWizardSheet::*call)(int, bool);
        int mask;
        bool on;
        // Both masks are checked in each row because showing and enabling are independent. Hiding
        // 12 out of 28 leaves 16 visible with all 28 still enabled; disabling 16 leaves 12 enabled
        // with 28 visible.
        int visible, enabled;
    };
    const Case cases[] = {
        {"hide Back and Next", &CWizardSheet::ShowButtons, 12, false, 16, 28},
        {"hide Next, spare bits ignored", &CWizardSheet::ShowButtons, 8 | 1 | 2 | 32, false, 20, 28},
        {"disable Cancel", &CWizardSheet::EnableButtons, 16, false, 28, 12},
        {"disable all", &CWizardSheet::EnableButtons, 28, false, 28, 0},
    };
    // Builds the mask from the state of the buttons themselves, with the same bits as the visible
    // mask.
    auto enabledMask = [this] {
        int mask = 0;
        for (int i = 2; i <= 4; ++i)
            if (Button(i)->isEnabled()) mask |= 1 << i;
        return mask;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts all three buttons back to shown and enabled, since the cases share one sheet and
        // would otherwise add up.
        m_sheet->SetVisibleButtons(28);
        m_sheet->EnableButtons(28, true);
        (m_sheet.get()->*c.call)(c.mask, c.on);
        EXPECT_EQ(m_sheet->GetVisibleButtons(), c.visible);
        EXPECT_EQ(enabledMask(), c.enabled);
    }
    m_sheet->SetVisibleButtons(8);
    EXPECT_EQ(m_sheet->GetVisibleButtons(), 8);

    // The lowest button of the mask is the one meant.
    EXPECT_EQ(m_sheet->GetButton(28), Button(2));
    EXPECT_EQ(m_sheet->GetButton(1 | 2), nullptr);
    // 24 is Next and Cancel together (8 | 16). The lowest bit decides, so only Next is renamed and
    // Cancel keeps its text.
    m_sheet->SetButtonText(24, QStringLiteral("Finish"));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(Button(3))->text(), "Finish");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(Button(4))->text(), "Cancel");
}

// The fixture adds C, A, B, so the indices 0, 1, 2 for A, B, C can come only from sorting by id.
TEST_F(WizardSheet, PagesAreIndexedByAscendingId) {
    EXPECT_EQ(m_sheet->GetPageIndex(A), 0);
    EXPECT_EQ(m_sheet->GetPageIndex(B), 1);
    EXPECT_EQ(Page(C).GetIndex(), 2);
    EXPECT_EQ(m_sheet->GetPageIndex(0x999), -1);
    // Its id 0x50 is below that of A, yet the index is -1, because the page belongs to no sheet.
    ScriptedPage orphan(0x50, nullptr, &m_journal);
    EXPECT_EQ(orphan.GetIndex(), -1);
    // Without a sheet a page is never marked initialised.
    EXPECT_EQ(orphan.Activate(0), 0u);
    EXPECT_FALSE(orphan.IsInitialized());
}

}  // namespace
