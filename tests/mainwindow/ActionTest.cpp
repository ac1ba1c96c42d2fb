// Every way into the window's actions, one table: main-menu ids (through the menu's own
// actions where the menu has the entry), tool-bar ids, title-bar buttons, F1 and the custom
// events, each with what it must lead to: the link opened, the program started, the
// controller run, the sheet's own handler, or nothing.
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>

#include "CBPMenu.h"
#include "CBPComboBox.h"
#include "CVKCloneMgr.h"
#include "dialogs/settings/CSettingDlg.h"
#include "MainWinFixture.h"

namespace {

// A window (mode 1) or wizard sheet (mode 0) that records the menu ids a sheet receives and
// the custom events that get past the window's own filter.
class ProbeWindow : public CMainWin {
public:
    // Mode 0 takes a second step because the CMainWin constructor leaves a sheet without a central
    // widget until CreateSheetLayout() is called.
    explicit ProbeWindow(int mode) : CMainWin(mode) {
        if (mode == 0) CreateSheetLayout();
    }
    // Replaces the sheet's handler, so an id the window hands on is only stored here; Run() later
    // reports it as "sheet N".
    void OnSheetMenuAction(int id) override { sheetIds << id; }
    // Qt runs event filters before event(), so a custom type is stored here only when no filter
    // stopped it. Run() relies on this to tell "passed" from "consumed".
    bool event(QEvent* event) override {
        // QEvent::User is 1000, the lowest type recorded; ordinary Qt events stay below it.
        if (event->type() >= QEvent::User) passedEvents << int(event->type());
        return CMainWin::event(event);
    }
    QList<int> sheetIds;
    QList<int> passedEvents;
};

// Searches depth first and returns the first entry whose data equals the id, or null. An action
// that opens a submenu is searched but never returned itself. With the menu "0 1 2 3 [4 5 7] 8
// 10", id 5 is found by the nested call after 0 to 3 fail to match. An action without data reads
// as 0, so it would match id 0.
QAction* FindMenuAction(QMenu* menu, int id) {
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            if (QAction* found = FindMenuAction(sub, id)) return found;
        } else if (action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

// Run() turns one way in into a list of short strings, so that a single table can compare quite
// different outcomes.
class Actions : public mwtest::MainWinFixture {
protected:
    // The kind decides how Run() reads its id: menu id, tool id, event type, title button number
    // or Qt key code. The same number can therefore mean different things: 0 is the settings as
    // Menu but the migration as Tool.
    enum Kind { Menu, Tool, Event, Title, Key };

    // Runs one way in and describes what followed, one line per effect.
    QStringList Run(ProbeWindow& window, Kind kind, int id) {
        // The table test runs many rows within one test, so records left by earlier rows or by
        // building the window must not count for this one.
        ClearRecords();
        // The answer has to be in place before the action runs, because the handlers run inside
        // the calls below and a modal box would hold them up.
        AnswerModals(-1);
        QStringList effects;
        switch (kind) {
        case Menu:
            // Ids the menu lacks still have to reach the slot. In the table these are 6, 9 and 42,
            // since the default menu is "0 1 2 3 [4 5 7] 8 10"; they go in through a bare action
            // that carries only the id.
            if (QAction* action = FindMenuAction(window.MainMenu(), id)) {
                action->trigger();
            } else {
                // Lives on the stack, which works because the slot is called directly and returns
                // before the action is destroyed.
                QAction bare(nullptr);
                bare.setData(id);
                window.slotMainActionClicked(&bare);
            }
            break;
        case Tool:
            window.slotBtnClick(id);
            break;
        case Event: {
            // sendEvent() delivers at once and does not take ownership, so a stack event is right
            // here; postEvent() would need one from the heap.
            QEvent event(static_cast<QEvent::Type>(id));
            QCoreApplication::sendEvent(&window, &event);
            // This goes into the list before any other effect, so event rows must name "consumed"
            // or "passed" first.
            effects << (window.passedEvents.contains(id) ? "passed" : "consumed");
            break;
        }
        case Title:
            // False is expected for the buttons the window acts on (1, 2 and 8) just as for button
            // 3, which it leaves alone.
            EXPECT_FALSE(window.TitleButtonHook(id)) << "the base keeps its own default";
            break;
        case Key: {
            // Sent straight to the window, so the result does not depend on which widget has the
            // focus.
            QKeyEvent press(QEvent::KeyPress, id, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &press);
            break;
        }
        }
        // Effects are grouped by kind, not by time: log lines, links, programs, boxes, events,
        // then sheet ids. Expected lists must follow that order. Only log lines with one of these
        // three texts count; others would upset the exact comparison.
        for (const QString& line : Log())
            if (line.contains("not built") || line.contains("::DoUI enter.") ||
                line.contains("PopupUserRateWnd() enter"))
                effects << "log " + line;
        for (const QString& link : Links()) effects << "link " + link;
        // Cuts the folder and its slash. If Path("bin") were "/tmp/x/bin" (10 characters), mid(11)
        // would turn "/tmp/x/bin/FaultReporter" into "FaultReporter". This presumes that each
        // program recorded lies in that folder.
        for (const QString& program : Programs()) effects << "run " + program.mid(Path("bin").size() + 1);
        for (const QString& text : Modals()) effects << "ask " + text;
        for (const QString& event : Events()) effects << "event " + event;
        for (int received : window.sheetIds) effects << QStringLiteral("sheet %1").arg(received);
        guitest::RefuseModals();
        return effects;
    }
};

TEST_F(Actions, EachWayInReachesItsHandler) {
    // The "title: online service" row expects exactly this link.
    SetConfig("MainLand", "QQUrl", QStringLiteral("https://service.varnok.example/chat"));
    // Opening for writing creates the file, so a DriverAdder exists in the bin folder by the time
    // the "tool: driver adder" row asks for it.
    QFile driverAdder(Path("bin/DriverAdder"));
    ASSERT_TRUE(driverAdder.open(QIODevice::WriteOnly));
    driverAdder.close();

    // Shared by the menu entry, the title button and F1, which must all open the same page.
    const QString help = "link https://www.varnok.example/diskwright/help?=MainWindow";
    struct Case {
        const char* name;
        int mode;
        Kind kind;
        int id;
        QStringList effects;
        // Only these effects are checked (the companion tools add their own).
        bool partial = false;
    };
    // An empty list is a real check: the way in must have no reported effect. In the sheet rows
    // ids 0, 1 and 3 go to OnSheetMenuAction(), while 2 and 10 are carried out as in the main
    // window. "ask " with nothing after it is a modal record whose text is empty.
    const Case cases[] = {
        {"menu: settings", 1, Menu, 0, {"ask Settings", "event Click_Setting"}},
        {"menu: check for updates",
         1,
         Menu,
         1,
         {"ask Failed to load UpdateCheck.DLL.", "ask Checking update...", "ask Failed to check update.",
          "event Click_Checkupdate"}},
        {"menu: report", 1, Menu, 2, {"run FaultReporter"}},
        {"menu: help", 1, Menu, 3, {help, "event Click_Help"}},
        {"menu: facebook", 1, Menu, 4, {"link https://www.facebook.com/varnok.example"}},
        {"menu: twitter", 1, Menu, 5, {"link https://twitter.com/varnok_example"}},
        {"menu: id 6 (no entry)", 1, Menu, 6, {"link https://www.varnok.example/community"}},
        {"menu: e-mail", 1, Menu, 7, {"link mailto:support@varnok.example"}},
        {"menu: technical support", 1, Menu, 8, {"link https://www.varnok.example/support/ticket"}},
        {"menu: follow us", 1, Menu, 9, {"ask Follow us"}},
        {"menu: about", 1, Menu, 10, {"ask About"}},
        {"menu: unknown id", 1, Menu, 42, {}},
        {"sheet menu: settings", 0, Menu, 0, {"sheet 0"}},
        {"sheet menu: check for updates", 0, Menu, 1, {"sheet 1"}},
        {"sheet menu: help", 0, Menu, 3, {"sheet 3"}},
        {"sheet menu: report", 0, Menu, 2, {"run FaultReporter"}},
        {"sheet menu: about", 0, Menu, 10, {"ask About"}},
        {"tool: migrate",
         1,
         Tool,
         0,
         {"log CMigrateOSController::DoUI enter.", "ask Migrate OS - Disk 0", "event Click_MigrateOS"}},
        {"tool: clone", 1, Tool, 1, {"log 02_CCloneController::DoUI enter.", "ask Clone", "event Click_Clone"}},
        {"tool: recovery", 1, Tool, 2, {"ask Partition Recovery", "event Click_DKM"}},
        {"tool: rescue-disk creator", 1, Tool, 3, {"log CCreateWinPEController::DoUI enter.", "event Click_PE"}},
        {"tool: tool 4", 1, Tool, 4, {"event Click_Brightbox"}, true},
        {"tool: tool 5", 1, Tool, 5, {"event Click_FMW"}, true},
        {"tool: tool 6", 1, Tool, 6, {"event Click_KPB"}, true},
        {"tool: tool 7", 1, Tool, 7, {"event Click_KPM"}, true},
        {"tool: tool 8", 1, Tool, 8, {"event Click_Carry"}, true},
        {"tool: driver adder", 1, Tool, 9, {"run DriverAdder"}},
        {"tool: command shell outside the rescue system", 1, Tool, 10, {}},
        {"tool: the tools drop-down", 1, Tool, 11, {}},
        {"event: title refresh", 1, Event, 1000, {"consumed"}},
        {"event: user rating", 1, Event, 1001, {"consumed", "log CMainWin::PopupUserRateWnd() enter."}},
        {"event: launch tool 4", 1, Event, 1002, {"consumed"}, true},
        {"event: pending buttons", 1, Event, 1003, {"consumed"}},
        {"event: new-disk hint", 1, Event, 1004, {"consumed"}},
        {"event: any other type", 1, Event, 1005, {"passed"}},
        {"title: menu button", 1, Title, 1, {"ask "}},
        {"title: help button", 1, Title, 2, {help, "event Click_Help"}},
        {"title: online service", 1, Title, 8, {"link https://service.varnok.example/chat"}},
        {"title: minimise is the base's", 1, Title, 3, {}},
        {"key: F1", 1, Key, Qt::Key_F1, {help, "event Click_Help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each row, so sheetIds and passedEvents start empty and hold only what
        // this row caused.
        ProbeWindow window(c.mode);
        const QStringList effects = Run(window, c.kind, c.id);
        // A full row fails on a missing, extra or reordered effect; a partial row only requires
        // that each listed effect occurs somewhere.
        if (!c.partial) {
            EXPECT_EQ(effects, c.effects);
        } else {
            for (const QString& effect : c.effects) EXPECT_TRUE(effects.contains(effect)) << effect.toStdString();
        }
    }
}

TEST_F(Actions, ALanguageChosenInTheSettingsReachesTheCloneLibrary) {
    CVKCloneMgr* clone = CVKCloneMgr::GetVKCloneMgrInst();
    ASSERT_NE(clone, nullptr);
    const unsigned before = static_cast<unsigned>(CUIPublic::GetCloneLanguageCode());
    // Brings the library in line with the current language first, so a later difference can come
    // only from the settings dialog.
    clone->SetLanguageCode(before);
    ProbeWindow window(1);
    // The person picks another language in the settings and presses OK; then the first again.
    int original = -1;
    // choose(false) stores the current index and picks another one; choose(true) restores the
    // stored index. The order matters, because original is still -1 until the first call has run.
    auto choose = [&](bool back) {
        guitest::AnswerModals([&, back](QWidget* shown, const QString&) {
            auto* settings = qobject_cast<CSettingDlg*>(shown);
            // Any box other than the settings dialog is answered with 0 and left alone.
            if (!settings) return 0;
            if (!back) original = settings->LanguageBox()->currentIndex();
            // Index 1 moves to 2 and every other index moves to 1, so the choice always differs
            // from the original: 0 gives 1, 1 gives 2, 3 gives 1.
            settings->LanguageBox()->setCurrentIndex(back ? original : (original == 1 ? 2 : 1));
            return int(CBPPopWnd::Ok);
        });
        window.ShowSettings();
        guitest::RefuseModals();
    };
    choose(false);
    const unsigned after = static_cast<unsigned>(CUIPublic::GetCloneLanguageCode());
    EXPECT_NE(after, before);
    EXPECT_EQ(clone->GetLanguageCode(), after);
    // Checks the way back as well, and leaves the language code at the value the test started
    // with.
    choose(true);
    EXPECT_EQ(static_cast<unsigned>(CUIPublic::GetCloneLanguageCode()), before);
    EXPECT_EQ(clone->GetLanguageCode(), before);
}

TEST_F(Actions, RecoveryIsRefusedWhileOperationsAreQueued) {
    QueueOneOperation();
    ProbeWindow window(1);
    // The click is still recorded although the tool is refused; the warning takes the place of the
    // "ask Partition Recovery" seen in the table.
    EXPECT_EQ(Run(window, Tool, CMainWin::kToolRecovery),
              QStringList({"ask Some operations are currently pending. Please execute or undo the operations, and "
                           "then try again.",
                           "event Click_DKM"}));
    // The refusal must leave the queued operation where it was.
    EXPECT_EQ(Manager()->GetCount(), 1);
}

TEST_F(Actions, TitleEventRestoresTheProductTitle) {
    CMainWin window(1);
    // Has to differ from the product name, or the comparison below would hold even if the event
    // did nothing.
    window.SetTitle(QStringLiteral("stale title"));
    QEvent refresh(static_cast<QEvent::Type>(CMainWin::kEventRefreshWindow));
    QCoreApplication::sendEvent(&window, &refresh);
    EXPECT_EQ(window.windowTitle(), CUIPublic::GetProductName(true));
}

TEST_F(Actions, AnEmailLinkThatCannotOpenOffersTheBareAddressToCopy) {
    SetLinksOpen(false);
    ProbeWindow window(1);
    // Starts from an empty clipboard, so text found afterwards must come from the click on the
    // link.
    QGuiApplication::clipboard()->clear();
    QStringList asked;
    // The user clicks the box's "copy" link.
    guitest::AnswerModals([&](QWidget* box, const QString& text) {
        asked << text;
        // Captures what stands between the quotes after href=, which in this box is the bare
        // address.
        static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
        for (QLabel* label : box->findChildren<QLabel*>()) {
            const QRegularExpressionMatch link = href.match(label->text());
            // Emits the signal a real click would cause. The test copies nothing itself, so the
            // clipboard check depends on what the window connected to it.
            if (link.hasMatch()) emit label->linkActivated(link.captured(1));
        }
        return 4;
    });
    window.slotMainActionClicked(FindMenuAction(window.MainMenu(), CMainWin::kMenuEmail));
    EXPECT_EQ(Links(), QStringList{"mailto:support@varnok.example"});
    EXPECT_EQ(asked, QStringList{"Cannot open the email client.<br/>You can copy email address and then send email "
                                 "to us manually.<br/>support@varnok.example <a "
                                 "href=\"support@varnok.example\">copy</a>"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("support@varnok.example"));

    // Only the e-mail entry offers the address; another link that fails says nothing.
    asked.clear();
    // Links still fail and the answering function above is still installed, so any box shown now
    // would add its text to the list.
    window.slotMainActionClicked(FindMenuAction(window.MainMenu(), CMainWin::kMenuFacebook));
    EXPECT_TRUE(asked.isEmpty());
}

}  // namespace
