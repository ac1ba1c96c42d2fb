// The state widgets switch their images and colours on hover, press and disable, and report
// a click only when released over themselves.
#include <QSignalSpy>
#include <QTest>

#include "CBPImageButton.h"
#include "CBPPushBtn.h"
#include "CBPStateWidget.h"
#include "CBPToolButton.h"
#include "WidgetTestKit.h"

namespace {

using widgettest::CentreColour;
using widgettest::StateColours;

// Holds what the tests below share: hand-made enter and leave events and one walk through the
// states. The base fixture's SetUp creates the application and points the program folder at a
// temporary tree, so the "../res/" paths from WriteImage find the images written there.
class StateWidgetTest : public widgettest::ProgramTree {
protected:
    // Hover is delivered as an event straight to the widget, so the result does not depend on
    // where the real cursor is. sendEvent returns after the event has been handled and takes no
    // ownership, which is why the event can live on the stack.
    static void Enter(QWidget* w) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(w, &enter);
    }
    static void Leave(QWidget* w) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
    // Walks a widget through hover, press, release outside, and disable, checking the state
    // and the colour `shown` reports at each step.
    template <class W, class Shown>
    void WalkStates(W* w, Shown shown) {
        const QPoint inside(w->width() / 2, w->height() / 2);
        EXPECT_EQ(w->GetState(), 0);
        EXPECT_EQ(shown(), StateColours()[0]);
        Enter(w);
        EXPECT_EQ(w->GetState(), 1);
        EXPECT_EQ(shown(), StateColours()[1]);
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, inside);
        EXPECT_EQ(w->GetState(), 2);
        EXPECT_EQ(shown(), StateColours()[2]);
        // The point lies left of and above the widget, so the press ends without a click. The
        // state is not checked until after the Leave, since the walk's earlier Enter still stands
        // at this point.
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(-5, -5));
        Leave(w);
        EXPECT_EQ(w->GetState(), 0);
        w->setEnabled(false);
        EXPECT_EQ(w->GetState(), 3);
        EXPECT_EQ(shown(), StateColours()[3]);
        // Enabling again must bring back state 0 rather than a remembered hover or press; callers
        // go on to click the same widget.
        w->setEnabled(true);
        EXPECT_EQ(w->GetState(), 0);
    }
};

TEST_F(StateWidgetTest, ImageButtonsFromFourFilesOrAStripShowTheStateImage) {
    QStringList files;
    // File i is a one-frame strip in colour i, so the order of the four paths is the order of the
    // states.
    for (int i = 0; i < 4; ++i)
        files << WriteImage(QString("close_%1.png").arg(i), widgettest::MakeStrip({StateColours()[i]}, QSize(12, 12)));
    const QString strip = WriteImage("arrow.png", widgettest::MakeStrip(StateColours(), QSize(12, 12)));
    CBPImageButton fromFiles(files[0], files[1], files[2], files[3], 255);
    CBPImageButton fromStrip(strip, 4, 255);
    for (CBPImageButton* button : {&fromFiles, &fromStrip}) {
        // The strip image is 48 x 12, so this also checks that the button takes the size of one
        // frame, not of the whole strip.
        EXPECT_EQ(button->size(), QSize(12, 12));
        WalkStates(button, [button] { return CentreColour(button->CurrentPixmap()); });
    }
}

TEST_F(StateWidgetTest, ImageButtonsEmitTheirIdOnlyForAReleaseOverThemselves) {
    const QString strip = WriteImage("arrow.png", widgettest::MakeStrip(StateColours(), QSize(12, 12)));
    CBPImageButton button(strip, 4, 255);
    QSignalSpy released(&button, &CBPImageButton::btn_released);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    // The button is 12 px wide, so x = 40 is outside it. Of the two gestures only the first may
    // count, which leaves one signal.
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(40, 6));
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released.at(0).at(0).toInt(), 255);
}

TEST_F(StateWidgetTest, ToolButtonsShowTheirStripFrameAndClickOnRelease) {
    const QString strip = WriteImage("undo.png", widgettest::MakeStrip(StateColours(), QSize(20, 20)));
    CBPToolButton button(strip, 4, QString(), 1);
    button.resize(40, 40);
    EXPECT_EQ(button.GetPixmapSize(), QSize(20, 20));
    WalkStates(&button, [&button] { return CentreColour(button.GetStatePixmap(button.GetState())); });

    // The spy starts after the walk, so it counts only the clicks made from here on.
    QSignalSpy clicks(&button, &CBPToolButton::sigClick);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
    button.SetEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(StateWidgetTest, ToolButtonsSizedByTheirHintShowTheirWholeText) {
    // Unhinted text has fractional advances: a hint rounded to the nearest pixel can fall a
    // fraction short, and the painted text then ends in an ellipsis.
    for (int pixels = 11; pixels <= 18; ++pixels)
        for (const char* text : {"Migrate OS", "Clone", "Diskmend", "WinPE Creator", "Tools"}) {
            CBPToolButton button(QString(), QString::fromLatin1(text), 1, 0, true);
            QFont font = button.font();
            font.setPixelSize(pixels);
            font.setHintingPreference(QFont::PreferNoHinting);
            button.setFont(font);
            button.SetHorBorder(8, 8);
            // The two 8 px borders are taken off, leaving what the text gets. A text 61.3 px wide
            // needs 62 here; with 61, elidedText would return a shortened string and the
            // comparison would fail.
            const int room = button.sizeHint().width() - 16;
            EXPECT_EQ(QFontMetrics(font).elidedText(button.GetText(), Qt::ElideRight, room), button.GetText())
                << text << " at " << pixels << " px";
        }
}

TEST_F(StateWidgetTest, PushButtonsPaintTheirStateColours) {
    CBPPushBtn button("Details", -1, 1, false);
    button.resize(130, 26);
    button.setBgColor(StateColours());
    WalkStates(&button, [&button] { return button.bgColor(button.GetState()); });
    QSignalSpy clicked(&button, &CBPPushBtn::sigBtnClicked);
    // Bound before the click, because the signal is expected to carry this number.
    button.bindId(17);
    button.click();
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 17);
}

TEST_F(StateWidgetTest, TheStateWidgetPaintsDisabledOverSelectedOverItsState) {
    CBPStateWidget widget;
    widget.resize(50, 30);
    widget.SetBgColor(StateColours());
    // Selected shares index 1 with hover (rows two and three), disabled gives 3 even when
    // selected, and with the response off a hover stays at 0.
    const struct {
        bool selected;
        bool enabled;
        bool response;
        bool hover;
        int index;
    } cases[] = {
        {false, true, true, false, 0}, {false, true, true, true, 1},  {true, true, true, false, 1},
        {true, false, true, false, 3}, {false, true, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selected << c.enabled << c.response << c.hover);
        widget.SetSelected(c.selected);
        widget.setEnabled(c.enabled);
        // Set before the Enter, so that the last row's hover arrives with the response already
        // off.
        widget.SetResponse(c.response);
        if (c.hover) Enter(&widget);
        EXPECT_EQ(widget.GetColorIndex(), c.index);
        // grab renders the widget without showing it, so the painted pixel is checked as well as
        // the index.
        EXPECT_EQ(widgettest::CentreColour(widget.grab()), StateColours()[c.index]);
        // One widget serves all rows. A hover left over from the second row could give the third
        // its expected 1 even if selection were ignored.
        Leave(&widget);
    }
}

}  // namespace
