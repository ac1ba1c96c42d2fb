// The modal seam: every kind of modal run of the library is answered without being shown, a
// pop-up's answer presses its button, and a run nobody answered fails instead of hanging.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "CBPMenu.h"
#include "CBPMenuItem.h"
#include "CBPPopWnd.h"
#include "CBPPushBtn.h"
#include "CBPToolButton.h"
#include "CMsgBox.h"
#include "CStyleSheetMenu.h"
#include "ModalSeam.h"
#include "WidgetTestKit.h"

namespace {

class ModalSeamTest : public widgettest::ProgramTree {
protected:
    void TearDown() override {
        WidgetKit::SetModalAnswerer({});
        ProgramTree::TearDown();
    }
    // Answers every run with the next of `answers`, recording the windows asked.
    void Answer(QVector<int> answers) {
        m_asked.clear();
        WidgetKit::SetModalAnswerer([this, answers](QWidget* window, const QString& text) {
            EXPECT_FALSE(window && window->isVisible()) << "an answered window was shown";
            m_asked << QString::fromLatin1(window ? window->metaObject()->className() : "null") + ": " + text;
            return answers.value(m_asked.size() - 1, -1);
        });
    }
    QStringList m_asked;
};

// A pop-up whose main button refuses the first press, as a dialog with invalid input does.
class RefusingPopup : public CBPPopWnd {
public:
    int presses = 0;

protected:
    bool proceedBtnClicked(int id) override {
        ++presses;
        return id != Ok || presses > 1;
    }
};

TEST_F(ModalSeamTest, MessageBoxesAnswerTheirButtonAndCloseAsDeclined) {
    const struct {
        int buttons;
        int answer;
        int expected;
    } cases[] = {
        {6144, 2048, 2048},                     // Yes of Yes/No
        {260, 256, 256},                        // Cancel of OK/Cancel
        {272, 16, 16},                          // Continue of Continue/Cancel
        {260, WidgetKit::kCloseWindow, 256},    // closed: the decline button
        {6144, WidgetKit::kCloseWindow, 4096},  // closed without Cancel: No
        {4, WidgetKit::kCloseWindow, 4},        // closed with one button: acknowledged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buttons);
        Answer({c.answer});
        CMsgBox box;
        EXPECT_EQ(box.message(1, "Delete it?", "Title", c.buttons), c.expected);
        EXPECT_EQ(box.IsUserClickClose(), c.answer == WidgetKit::kCloseWindow);
    }
}

TEST_F(ModalSeamTest, APopupAnswerPressesItsButtonAndARefusedPressIsAskedAgain) {
    Answer({4, 4});
    RefusingPopup popup;
    popup.Init();
    popup.SetWindowTitle("Settings");
    popup.AppendBtn(CBPPopWnd::Ok | CBPPopWnd::Cancel);
    EXPECT_EQ(popup.Run(), 4);
    EXPECT_EQ(popup.GetResult(), 4);
    EXPECT_EQ(popup.presses, 2);
    EXPECT_EQ(m_asked, QStringList({"CBPPopWnd: Settings", "CBPPopWnd: Settings"}));
    EXPECT_FALSE(popup.IsUserClickClose());

    // Closing by the user ends with 0 and says so; an answer that is no button is the result.
    Answer({WidgetKit::kCloseWindow, 77});
    EXPECT_EQ(popup.Run(), 0);
    EXPECT_TRUE(popup.IsUserClickClose());
    EXPECT_EQ(popup.exec(), 77);
    EXPECT_FALSE(popup.IsUserClickClose());
}

TEST_F(ModalSeamTest, AWindowThatEndsItselfRunsForRealWhenAsked) {
    Answer({WidgetKit::kRunNormally});
    CBPPopWnd popup;
    popup.Init();
    QTimer::singleShot(0, &popup, [&popup] { popup.UnRun(5); });
    EXPECT_EQ(popup.Run(), 5);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(ModalSeamTest, MenusTriggerTheAnsweredEntryIncludingSubmenus) {
    CBPMenu menu;
    menu.AddAction(QString(), "first", 1);
    menu.addSeparator();
    // A submenu made without a parent, as the context menu makes its "Advanced" one.
    QMenu* sub = new QMenu("Advanced");
    menu.addMenu(sub);
    QAction* deep = sub->addAction("deep");
    deep->setData(9);
    QSignalSpy topTriggered(&menu, &QMenu::triggered);
    QSignalSpy subTriggered(sub, &QMenu::triggered);

    // Entries in order: first, separator, Advanced, deep.
    Answer({3, 1, 2, -1});
    EXPECT_EQ(menu.exec(QPoint(0, 0)), deep);
    EXPECT_EQ(topTriggered.count(), 1);
    EXPECT_EQ(subTriggered.count(), 1);
    EXPECT_EQ(menu.exec(), nullptr);             // a separator chooses nothing
    EXPECT_EQ(menu.Run(QPoint(0, 0)), nullptr);  // nor does a submenu's own entry
    EXPECT_EQ(menu.exec(QPoint(0, 0)), nullptr);
    EXPECT_EQ(topTriggered.count(), 1);
    delete sub;

    CStyleSheetMenu context(8);
    QAction* create = context.addAction("Create");
    Answer({0});
    EXPECT_EQ(context.exec(QPoint(1, 1)), create);
    EXPECT_EQ(m_asked.size(), 1);
}

TEST_F(ModalSeamTest, ButtonsWithMenusReportTheChosenEntry) {
    CBPPushBtn more("More", -1, 0, true);
    more.AppendMenuItem(QString(), "Wipe Data", 13);
    more.AppendMenuItem(QString(), "Hide", 30);
    QSignalSpy clicked(&more, &CBPPushBtn::sigBtnClicked);
    QSignalSpy chosen(&more, &CBPPushBtn::sigActionTriggered);
    Answer({1});
    more.click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<CBPMenuItem*>()->data().toInt(), 30);
    EXPECT_EQ(clicked.count(), 0);

    const QString strip = WriteImage("tool.png", widgettest::MakeStrip(widgettest::StateColours(), QSize(8, 8)));
    CBPToolButton tools(strip, 4, "Tools", 11);
    tools.resize(80, 40);
    auto* menu = new CBPMenu(&tools);
    menu->AddAction(QString(), "Brightbox", 4);
    tools.SetMenu(menu);
    QSignalSpy toolClick(&tools, &CBPToolButton::sigClick);
    QSignalSpy toolPress(&tools, &CBPToolButton::sigMousePress);
    QSignalSpy menuChoice(menu, &QMenu::triggered);
    Answer({0});
    QTest::mousePress(&tools, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(&tools, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(toolPress.count(), 1);
    ASSERT_EQ(menuChoice.count(), 1);
    EXPECT_EQ(menuChoice.at(0).at(0).value<QAction*>()->data().toInt(), 4);
    EXPECT_EQ(toolClick.count(), 0);
    EXPECT_EQ(tools.GetState(), 0);
}

TEST(ModalSeamDeathTest, ARunNobodyAnswersFailsInsteadOfHanging) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            guitest::EnsureApp();
            WidgetKit::SetModalAnswerer({});
            CMsgBox box;
            box.message(3, "Nobody answers this", QString(), 4);
        },
        "modal run with no answer configured: CMsgBox \"Nobody answers this\"");
}

}  // namespace
