// Boxes pack and retire their widgets as their header says; tips follow their anchor.
#include <QBoxLayout>
#include <QPointer>
#include <QSpacerItem>
#include <QTest>

#include "CBPBox.h"
#include "CBPLabel.h"
#include "CBPTipWnd.h"
#include "WidgetTestKit.h"

namespace {

class BoxAndTipTest : public widgettest::ProgramTree {
protected:
    static void Send(QWidget* w, QEvent::Type type) {
        QEvent event(type);
        QApplication::sendEvent(w, &event);
    }
};

TEST_F(BoxAndTipTest, PackingKeepsOrderAndExpandsOnlyWhatAsks) {
    CBPBox box(false, false, 4, true);
    auto* fixed = new CBPLabel("fixed");
    auto* grows = new CBPLabel("grows");
    auto* centred = new CBPLabel("centred");
    box.PackStart(fixed);
    box.PackStart(grows, true, true, 10);
    box.PackStart(centred, true, false);
    EXPECT_EQ(box.GetChildren(), QList<QWidget*>({fixed, grows, centred}));
    box.resize(600, 40);
    box.show();
    QTest::qWait(1);
    // The expanding widgets share the extra room; the one without fill keeps its own width.
    EXPECT_EQ(fixed->width(), fixed->sizeHint().width());
    EXPECT_GT(grows->width(), 150);
    EXPECT_EQ(centred->width(), centred->sizeHint().width());
    // Padding adds to the box's spacing before and after the padded widget.
    EXPECT_EQ(grows->x(), fixed->geometry().right() + 1 + 4 + 10);
    EXPECT_EQ(centred->geometry().center().x() > grows->geometry().right() + 10 + 4, true);
    // The tracking flag reaches the packed widgets.
    EXPECT_TRUE(fixed->hasMouseTracking());
}

TEST_F(BoxAndTipTest, RemovingRetiresWidgetsAndTheirPadding) {
    CBPBox box(true, false, 0, false);
    QPointer<CBPLabel> kept = new CBPLabel("kept");
    QPointer<CBPLabel> padded = new CBPLabel("padded");
    box.PackStart(kept);
    box.PackStart(padded, false, false, 8);
    box.AddSpacerItem(true);
    const int itemsBefore = box.GetLayout()->count();  // widget, spacer, widget, spacer, stretch
    ASSERT_EQ(itemsBefore, 5);

    // Out of the box but kept: hidden, still the box's child.
    box.RemoveChild(padded, false);
    EXPECT_EQ(box.GetLayout()->count(), 2);
    ASSERT_TRUE(padded);
    EXPECT_TRUE(padded->isHidden());
    EXPECT_EQ(padded->parentWidget(), &box);

    // Emptied without the spacers, the widgets kept; then with the spacers, the widgets deleted.
    box.PackStart(padded);
    box.RemoveChildren(false, false);
    EXPECT_EQ(box.GetLayout()->count(), 1);
    EXPECT_TRUE(kept && padded);
    box.PackStart(kept);
    box.RemoveChildren(true, true);
    EXPECT_EQ(box.GetLayout()->count(), 0);
    EXPECT_EQ(kept->parentWidget(), nullptr);  // retired at once, deleted by the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(padded);  // it was not in the box any more
}

TEST_F(BoxAndTipTest, ATipShowsBesideItsAnchorWhileTheMouseIsThere) {
    QWidget window;
    window.resize(400, 300);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(100, 150, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* below = new CBPTipWnd(0, anchor);
    below->AppendWidget(new CBPLabel("3 operations"), Qt::AlignCenter);
    auto* above = new CBPTipWnd(2, anchor);
    above->AppendWidget(new CBPLabel("Free space is VERY Low"), Qt::AlignTop);
    above->SetPosOffset(0, -6);
    above->SetDelayQuit(true);

    Send(anchor, QEvent::Enter);
    ASSERT_TRUE(below->isVisible());
    ASSERT_TRUE(above->isVisible());
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    EXPECT_EQ(below->geometry().top(), a.bottom() + 1);
    EXPECT_NEAR(below->geometry().center().x(), a.center().x(), 1);
    EXPECT_EQ(above->geometry().bottom(), a.top() - 1 - 6);

    // Leaving: the plain tip goes at once; the delayed one waits, and stays while the mouse is
    // over it, then goes when the mouse leaves it.
    Send(anchor, QEvent::Leave);
    EXPECT_FALSE(below->isVisible());
    EXPECT_TRUE(above->isVisible());
    Send(above, QEvent::Enter);
    QTest::qWait(CBPTipWnd::kQuitDelayMs + 100);
    EXPECT_TRUE(above->isVisible());
    Send(above, QEvent::Leave);
    QTRY_VERIFY(!above->isVisible());
}

}  // namespace
