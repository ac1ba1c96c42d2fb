// The frameless base: title-button ids and states, maximise and restore with the saved
// geometry, the move and resize requests to the window system, closing, and the scale factor.
#include <QSignalSpy>
#include <QTest>

#include "WidgetTestKit.h"
#include "platform/WinHost.h"
#include "shell/basewin/CBaseWin.h"
#include "shell/basewin/DisplayScale.h"

namespace {

using widgettest::MakeStrip;
using widgettest::StateColours;

// Records what the base would hand to its subclass and to the window system.
class RecordingWin : public CBaseWin {
public:
    QVector<int> hooked;
    bool takeClicks = true;
    int moves = 0;
    QVector<Qt::Edges> resizes;
    bool TitleButtonHook(int id) override {
        hooked << id;
        return takeClicks;
    }
    using CBaseWin::GetButtonPixmap;

protected:
    bool RequestSystemMove() override {
        ++moves;
        return true;
    }
    bool RequestSystemResize(Qt::Edges edges) override {
        resizes << edges;
        return true;
    }
};

class BaseWinTest : public widgettest::ProgramTree {
protected:
    void SetUp() override {
        ProgramTree::SetUp();
        platform::HostProfile profile;
        profile.frameWidth = 4;
        profile.captionHeight = 23;
        profile.screenHeight = 1080;
        platform::SetHostProfile(profile);
        // Title sprites of 16 x 16 frames; the restore image of the same frames, inverted colours.
        for (const char* name : {"title_menu", "title_help", "title_minimize", "title_maximize", "title_close"})
            WriteImage(QString::fromLatin1(name) + ".png", MakeStrip(StateColours(), QSize(16, 16)));
        WriteImage("title_restorewindow.png", MakeStrip({Qt::yellow, Qt::cyan, Qt::magenta, Qt::white}, QSize(16, 16)));
        CBaseWin::SetQuitHandlerForTests([this](int code) { m_quits << code; });
        m_win.reset(new RecordingWin);
        m_win->setGeometry(50, 60, 600, 400);
        m_win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_win.get()));
    }
    void TearDown() override {
        m_win.reset();
        CBaseWin::SetQuitHandlerForTests({});
        platform::ResetHostProfile();
        ProgramTree::TearDown();
    }
    // The centre of a title button, in window coordinates.
    QPoint Centre(int id) const {
        const QRect rect = m_win->GetTitleButtonRect(id);
        return QPoint(rect.left() + m_win->GetFrameWidth() + (rect.width() - m_win->GetFrameWidth()) / 2,
                      rect.center().y());
    }
    void Click(const QPoint& p) {
        QTest::mousePress(m_win.get(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(m_win.get(), Qt::LeftButton, Qt::NoModifier, p);
    }

    std::unique_ptr<RecordingWin> m_win;
    QVector<int> m_quits;
};

TEST_F(BaseWinTest, TitleButtonsAreLaidOutFromTheRightAndClickTheirIds) {
    EXPECT_EQ(m_win->GetCaptionHeight(), 27);
    EXPECT_EQ(m_win->contentsMargins(), QMargins(4, 27, 4, 4));
    // 8 px from the frame, 16 px buttons 8 px apart, close rightmost.
    for (int id = 1; id <= 5; ++id) {
        SCOPED_TRACE(id);
        const int left = 600 - 4 - 8 - 16 - (5 - id) * 24;
        EXPECT_EQ(m_win->GetTitleButtonRect(id), QRect(left - 4, 5, 16 + 4, 16));
        EXPECT_EQ(m_win->HitTest(Centre(id)), id);
        // Buttons are hit where they are drawn: their first and last columns belong to them.
        EXPECT_EQ(m_win->HitTest(QPoint(left, 12)), id);
        EXPECT_EQ(m_win->HitTest(QPoint(left + 15, 12)), id);
        EXPECT_EQ(m_win->HitTest(QPoint(left + 17, 12)), -1);
        Click(Centre(id));
    }
    EXPECT_EQ(m_win->hooked, QVector<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(m_win->GetTitleButtonRect(7), QRect());
}

TEST_F(BaseWinTest, StatesFollowTheMouseAndAClickFiresOnReleaseOverTheButton) {
    // Hover arrives with the mouse's move (after a round trip on a real display).
    QTest::mouseMove(m_win.get(), Centre(3));
    QTRY_COMPARE(m_win->GetTitleButtonState(3), 1);
    QTest::mousePress(m_win.get(), Qt::LeftButton, Qt::NoModifier, Centre(3));
    EXPECT_EQ(m_win->GetTitleButtonState(3), 2);
    // Released over button 1: button 1 is clicked, and every state is back to normal.
    QTest::mouseRelease(m_win.get(), Qt::LeftButton, Qt::NoModifier, Centre(1));
    EXPECT_EQ(m_win->hooked, QVector<int>({1}));
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(m_win->GetTitleButtonState(id), 0);
    // Moving off the buttons resets a hovered one.
    QTest::mouseMove(m_win.get(), Centre(2));
    QTRY_COMPARE(m_win->GetTitleButtonState(2), 1);
    QTest::mouseMove(m_win.get(), QPoint(300, 200));
    QTRY_COMPARE(m_win->GetTitleButtonState(2), 0);
}

TEST_F(BaseWinTest, DisabledAndHiddenButtons) {
    m_win->SetTitleButtonEnabled(3, false);
    EXPECT_EQ(m_win->GetTitleButtonState(3), 3);
    EXPECT_EQ(widgettest::CentreColour(m_win->GetButtonPixmap(3, 3)), StateColours()[3]);
    QTest::mouseMove(m_win.get(), Centre(3));
    Click(Centre(3));
    EXPECT_TRUE(m_win->hooked.isEmpty());
    EXPECT_EQ(m_win->GetTitleButtonState(3), 3);
    m_win->SetTitleButtonEnabled(3, true);
    EXPECT_EQ(m_win->GetTitleButtonState(3), 0);

    // Hiding button 4 moves buttons 1 to 3 right by its width and gap; it is never hit.
    const QRect before = m_win->GetTitleButtonRect(3);
    m_win->SetTitleButtonVisible(4, false);
    EXPECT_EQ(m_win->GetTitleButtonRect(3), before.translated(24, 0));
    EXPECT_EQ(m_win->GetTitleButtonRect(4), QRect());
    EXPECT_EQ(m_win->HitTest(Centre(5) - QPoint(24, 0)), 3);
}

TEST_F(BaseWinTest, MaximiseAndRestoreKeepTheNormalGeometry) {
    m_win->takeClicks = false;
    const QRect normal = m_win->geometry();
    Click(Centre(4));
    QTRY_VERIFY(m_win->IsMaximized());
    // While maximised the frame margins vanish and button 4 shows the restore image.
    EXPECT_EQ(m_win->contentsMargins(), QMargins(0, 27, 0, 0));
    EXPECT_EQ(widgettest::CentreColour(m_win->GetButtonPixmap(4, 0)), QColor(Qt::yellow));
    Click(Centre(4));
    QTRY_VERIFY(!m_win->IsMaximized());
    QTRY_COMPARE(m_win->geometry(), normal);
    EXPECT_EQ(widgettest::CentreColour(m_win->GetButtonPixmap(4, 0)), StateColours()[0]);

    // A double-click on the caption outside the buttons does the same.
    QTest::mouseDClick(m_win.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 12));
    QTRY_VERIFY(m_win->IsMaximized());
    QTest::mouseDClick(m_win.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 12));
    QTRY_VERIFY(!m_win->IsMaximized());
    QTRY_COMPARE(m_win->geometry(), normal);
}

TEST_F(BaseWinTest, TheCaptionMovesAndTheEdgesResizeThroughTheWindowSystem) {
    const struct {
        QPoint at;
        int moves;
        Qt::Edges edges;
    } cases[] = {
        {QPoint(200, 12), 1, {}},                               // caption
        {QPoint(1, 200), 0, Qt::LeftEdge},                      // left edge
        {QPoint(598, 200), 0, Qt::RightEdge},                   // right edge
        {QPoint(300, 398), 0, Qt::BottomEdge},                  // bottom edge
        {QPoint(598, 398), 0, Qt::BottomEdge | Qt::RightEdge},  // corner
        {QPoint(2, 2), 0, Qt::TopEdge | Qt::LeftEdge},          // top-left corner
        {QPoint(300, 200), 0, {}},                              // client area: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        m_win->moves = 0;
        m_win->resizes.clear();
        QTest::mousePress(m_win.get(), Qt::LeftButton, Qt::NoModifier, c.at);
        QTest::mouseRelease(m_win.get(), Qt::LeftButton, Qt::NoModifier, c.at);
        EXPECT_EQ(m_win->moves, c.moves);
        EXPECT_EQ(m_win->resizes, c.edges ? QVector<Qt::Edges>{c.edges} : QVector<Qt::Edges>());
    }
    EXPECT_TRUE(m_win->hooked.isEmpty());
    // A maximised window is not resized from its edges.
    m_win->showMaximized();
    QTRY_VERIFY(m_win->IsMaximized());
    EXPECT_EQ(m_win->ResizeEdgesAt(QPoint(1, 200)), Qt::Edges());
}

TEST_F(BaseWinTest, ClosingHidesEmitsQuitAndEndsTheLoop) {
    m_win->takeClicks = false;
    QSignalSpy quit(m_win.get(), &CBaseWin::sigQuit);
    m_win->close();  // the window system's close request
    EXPECT_FALSE(m_win->isVisible());
    ASSERT_EQ(quit.count(), 1);
    EXPECT_EQ(quit.at(0).at(0).value<void*>(), m_win.get());
    EXPECT_EQ(m_quits, QVector<int>({0}));
    m_win->show();
    Click(Centre(5));
    EXPECT_FALSE(m_win->isVisible());
    EXPECT_EQ(m_quits, QVector<int>({0, 0}));
}

TEST(DisplayScaleTest, TheFactorIsTheHeightOver800AtLeastOne) {
    const struct {
        int height;
        int factor;
    } cases[] = {{0, 1}, {768, 1}, {1080, 1}, {1599, 1}, {1600, 2}, {2160, 2}, {2400, 3}};
    for (const auto& c : cases) {
        platform::HostProfile profile;
        profile.screenHeight = c.height;
        platform::SetHostProfile(profile);
        EXPECT_EQ(GetDisplayScaleFactor(), c.factor) << c.height;
    }
    platform::ResetHostProfile();
}

}  // namespace
