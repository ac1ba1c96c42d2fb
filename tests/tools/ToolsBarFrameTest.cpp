// The tools bar: its buttons per profile, what a click, a press and a menu choice emit,
// the companion-tool menu built from the catalogue (entry width per language), its place
// below the Tools button, and its rebuild after a language change.
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include "CBPMenu.h"
#include "CBPToolButton.h"
#include "ToolsTestKit.h"
#include "shell/toolsbar/CToolTipLabel.h"
#include "shell/toolsbar/CToolsBarFrame.h"
#include "shell/toolsbar/CToolsMenuItem.h"

namespace {

using toolstest::ToolsFixture;

// Fixture that builds the bar without a main window, so the tests see the bar's own signals and
// usage events and no reaction to them.
class ToolsBar : public ToolsFixture {
protected:
    // The configuration is shared by the whole process. The lock is held across both the write and
    // the reload, so other holders of it never meet the new value half applied. A test that
    // switches this on must switch it off again.
    static void SetWinPE(bool on) {
        std::lock_guard<std::recursive_mutex> guard(CUIPublic::ConfigLock());
        CUIPublic::GetConfigIni()->SetBool(QStringLiteral("IsWinPE"), on, QStringLiteral("Public"), QString());
        CUIPublic::ReloadConfigIni();
    }
    // Delivers the event synchronously, so results can be checked on the next line. The second
    // button argument is the set still held after the event: left for a press, none for a release.
    static void Click(QWidget* widget, QEvent::Type type) {
        QMouseEvent event(type, QPointF(5, 5), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
};

TEST_F(ToolsBar, ShowsTheButtonsOfEachProfileInOrder) {
    struct Profile {
        bool winPE;
        QList<int> ids;
        QStringList names;
        bool menu;
    };
    const Profile profiles[] = {
        // No "WinPE Creator": its operation cannot be carried out in this build.
        {false,
         {0, 1, 2, 11},
         {"id_toolbtn_Migrate OS", "id_toolbtn_Clone", "id_toolbtn_Diskmend", "id_toolbtn_Tools"},
         true},
        {true,
         {1, 2, 9, 10},
         {"id_toolbtn_Clone", "id_toolbtn_Diskmend", "id_toolbtn_Add Driver", "id_toolbtn_Windows Shell Command"},
         false},
    };
    for (const Profile& profile : profiles) {
        SetWinPE(profile.winPE);
        // Built after the switch, because the profile decides which buttons and whether a menu are
        // created.
        CToolsBarFrame bar;
        QList<int> ids;
        QStringList names;
        for (CBPToolButton* button : bar.Buttons()) {
            ids << button->GetId();
            names << button->objectName();
            EXPECT_EQ(button->height(), 48);
        }
        EXPECT_EQ(ids, profile.ids) << "Windows PE " << profile.winPE;
        EXPECT_EQ(names, profile.names) << "Windows PE " << profile.winPE;
        EXPECT_EQ(bar.ToolsMenu() != nullptr, profile.menu);
        // Without a menu the map of entries is empty, so callers looking up an entry under Windows
        // PE find none.
        EXPECT_EQ(bar.GetToolItems().isEmpty(), !profile.menu);
    }
    SetWinPE(false);
}

TEST_F(ToolsBar, EmitsTheIdOfTheButtonOrEntryAndReportsOnlyTheToolsPress) {
    CToolsBarFrame bar;
    bar.resize(800, 48);
    QList<int> clicks;
    QObject::connect(&bar, &CToolsBarFrame::sigBtnClick, [&](int id) { clicks << id; });
    CBPToolButton* clone = bar.findChild<CBPToolButton*>("id_toolbtn_Clone");
    ASSERT_NE(clone, nullptr);
    Click(clone, QEvent::MouseButtonPress);
    Click(clone, QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, QList<int>{1});

    // Pressing "Tools" opens the menu; choosing its third entry (id 6) emits 6.
    QStringList shown;
    // The answer is a zero-based position in the menu, not a tool id: with entries 4, 5, 6, 7, 8
    // the answer 2 picks id 6.
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        shown << window->objectName();
        return 2;
    });
    // The press alone is enough here, with no release. The menu is answered inside this call, so
    // the emitted id is already recorded when it returns.
    Click(bar.ToolsButton(), QEvent::MouseButtonPress);
    EXPECT_EQ(shown, QStringList{"id_tools_menu"});
    EXPECT_EQ(clicks, QList<int>({1, 6}));
    EXPECT_EQ(Events(), QStringList{"Click_Tools"}) << "the Clone press sends nothing from the bar";
}

TEST_F(ToolsBar, MenuHoldsTheCatalogueWithEntriesSizedForTheLanguage) {
    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    // Repeats the expected width rule: the widest display name, but at least 100 pixels, plus an
    // extra that depends on the language. A widest name of 130 gives 220 in English and 200 in
    // Japanese; names all below 100 give 190 and 170.
    int widest = 100;
    for (const auto& tool : tools) {
        // A label is created only to measure with the font a label uses.
        QLabel label(tool.second.displayName);
        widest = qMax(widest, label.fontMetrics().horizontalAdvance(tool.second.displayName));
    }
    struct Case {
        const char* language;
        int extra;
    };
    for (const Case& c : {Case{"Japanese", 70}, Case{"ChineseSimp", 70}, Case{"German", 90}, Case{"English", 90}}) {
        // The language must be in place before the bar is built, since the entries get their size
        // while it is constructed.
        SetRegString("Software\\VARNOK\\KSV", "Language", c.language);
        CToolsBarFrame bar;
        const QMap<int, CToolsMenuItem*>& items = bar.GetToolItems();
        ASSERT_EQ(items.keys(), QList<int>({4, 5, 6, 7, 8})) << c.language;
        for (CToolsMenuItem* item : items) {
            EXPECT_EQ(item->size(), QSize(widest + c.extra, 48)) << c.language;
            EXPECT_EQ(item->parentWidget(), bar.ToolsMenu()) << "the menu holds its entries";
        }
        EXPECT_EQ(items[5]->NameLabel()->FullText(), tools.at(5).displayName);
        // QMap returns its keys sorted, so the check on items cannot show the order in the menu.
        // The ids stored in the actions do.
        QList<int> data;
        for (QAction* action : bar.ToolsMenu()->actions()) data << action->data().toInt();
        EXPECT_EQ(data, QList<int>({4, 5, 6, 7, 8}));
    }
}

TEST_F(ToolsBar, MenuOpensBelowTheToolsButtonWithRightEdgesAligned) {
    CToolsBarFrame bar;
    // Off the origin, so that global and bar coordinates differ and a position computed without
    // mapToGlobal would fail.
    bar.move(40, 30);
    bar.show();
    bar.PopupToolsMenu();
    CBPMenu* menu = bar.ToolsMenu();
    ASSERT_TRUE(menu->isVisible());
    const QRect button(bar.ToolsButton()->mapToGlobal(QPoint(0, 0)), bar.ToolsButton()->size());
    EXPECT_EQ(menu->geometry().right(), button.right());
    // QRect::bottom() is top + height - 1, so the row below the button is bottom + 1. A 48-pixel
    // button with its top at 30 has its bottom at 77, and the menu starts at 78.
    EXPECT_EQ(menu->geometry().top(), button.bottom() + 1);
    menu->hide();
}

TEST_F(ToolsBar, RetranslateRebuildsTheMenuAndRetiresTheOldOne) {
    CToolsBarFrame bar;
    // QPointer turns null when its object is destroyed, which is how the release of the old menu
    // and its entry is seen below.
    QPointer<CBPMenu> old = bar.ToolsMenu();
    QPointer<CToolsMenuItem> oldEntry = bar.GetToolItems().value(4);
    // Gives the old entry a progress other than 0, so the later 0 can only come from a new entry.
    oldEntry->SetProgress(40);
    bar.Retranslate();
    ASSERT_NE(bar.ToolsMenu(), nullptr);
    EXPECT_NE(bar.ToolsMenu(), old.data());
    EXPECT_EQ(bar.GetToolItems().keys(), QList<int>({4, 5, 6, 7, 8}));
    EXPECT_NE(bar.GetToolItems().value(4), oldEntry.data());
    EXPECT_EQ(bar.GetToolItems().value(4)->Progress(), 0) << "entries start again";
    // Deferred deletions wait for an event loop, which this test does not run, so they are carried
    // out here by hand. The entries are children of the menu and go with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull() && oldEntry.isNull()) << "the old menu is released";
    EXPECT_EQ(bar.findChild<CBPToolButton*>("id_toolbtn_Tools")->GetText().toStdString(), "Tools");
}

}  // namespace
