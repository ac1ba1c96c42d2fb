// The add-operation animation: the flight path, the disc's start, and that the operation
// reaches the queue only at the end of the chain, or at once when the chain cannot run.
#include <QCoreApplication>
#include <QLineEdit>
#include <QToolButton>

#include "GuiTestKit.h"
#include "ServeUntil.h"
#include "shell/animation/CAddOperationAnimation.h"
#include "shell/animation/CTaskAnimatedItem.h"
#include "shell/animation/FlightPath.h"
#include "shell/pending/CPendingOperationFrame.h"

namespace {

using paneltest::ServeUntil;

// Checks the numbers behind the animation first, with no event loop involved, and then runs the
// whole chain with a label change as the operation. In the chain an animation item appears at
// once, a pending item follows, and finally the manager's done count rises and both items go away.
// These later stages need events to be served, so the tests wait with ServeUntil and a time limit.
TEST(FlightPathTest, PassesThroughStartEndAndCrest) {
    struct Case {
        QPoint start, end;
    };
    // The flights go up to the right, up to the left and down to the right, so neither direction
    // of x or y is taken for granted.
    for (const Case& c : {Case{{100, 400}, {700, 50}}, Case{{900, 380}, {120, 40}}, Case{{10, 10}, {400, 300}}}) {
        const FlightPath path(c.start, c.end);
        EXPECT_NEAR(path.Y(c.end.x()), c.end.y(), 1) << c.start.x() << "->" << c.end.x();
        EXPECT_NEAR(path.Y(c.start.x()), c.start.y(), 1) << c.start.x() << "->" << c.end.x();
        // Screen y grows downward, so the crest lies 20 pixels above the end point: an end at y 50
        // gives a crest at 30.
        EXPECT_NEAR(path.Y(path.middle), c.end.y() - 20, 1) << c.start.x() << "->" << c.end.x();
        const auto frames = path.KeyFrames(c.start, c.end);
        ASSERT_EQ(frames.size(), 8);
        EXPECT_NEAR(frames.first().step, 0.1, 1e-6);
        EXPECT_NEAR(frames.last().step, 0.8, 1e-6);
        // Every key frame moves toward the end.
        for (int i = 1; i < frames.size(); ++i)
            EXPECT_LT(std::abs(frames[i].rect.x() - c.end.x()), std::abs(frames[i - 1].rect.x() - c.end.x()));
    }
}

// No curve y(x) can pass through two heights at the same x, so the coefficients take the fixed
// value 1. Each frame then sits at the crest, y = 50 - 20 = 30.
TEST(FlightPathTest, SameColumnKeepsEveryFrameAtTheCrest) {
    const FlightPath path({300, 400}, {300, 50});
    EXPECT_EQ(path.a, 1.0f);
    EXPECT_EQ(path.b, 1.0f);
    for (const FlightPath::KeyFrame& frame : path.KeyFrames({300, 400}, {300, 50}))
        EXPECT_EQ(frame.rect, QRect(300, 30, 50, 50));
}

TEST(AnimatedItemTest, TheDiscStartsAsAGrownSquareAroundTheDialog) {
    guitest::EnsureApp();
    struct Case {
        QRect geometry;
        QRect disc;
        int step;
    };
    // The square's side is the longer edge plus 200, centred on the dialog in its own coordinates.
    // For 500 x 200 the side is 700, x is (500 - 700) / 2 = -100 and y is (200 - 700) / 2 = -250.
    for (const Case& c :
         {Case{{681, 395, 500, 200}, {-100, -250, 700, 700}, 8}, Case{{10, 10, 200, 500}, {-250, -100, 700, 700}, 4},
          Case{{0, 0, 40, 40}, {-100, -100, 240, 240}, 2}}) {
        CTaskAnimatedItem item;
        item.setGeometry(c.geometry);
        item.Start();
        EXPECT_EQ(item.DiscRect(), c.disc) << c.geometry.width() << "x" << c.geometry.height();
        EXPECT_EQ(item.ShrinkStep(), c.step) << c.geometry.width() << "x" << c.geometry.height();
    }
}

TEST(AnimatedItemTest, StartRectangleFromTheSettings) {
    EXPECT_EQ(CAddOperationAnimation::ParseRect("681, 395, 500, 200"), QRect(681, 395, 500, 200));
    // These numbers differ from the fallback rectangle, so a match shows that the text was really
    // parsed.
    EXPECT_EQ(CAddOperationAnimation::ParseRect("@Rect(10 20 300 100)"), QRect(10, 20, 300, 100));
    // The last text has four valid numbers but an empty size, which also leads to the fallback.
    for (const char* bad : {"", "1,2,3", "a,b,c,d", "1,2,0,0"})
        EXPECT_EQ(CAddOperationAnimation::ParseRect(bad), QRect(681, 395, 500, 200)) << bad;
}

class AnimationChainTest : public guitest::DemoDisks {
protected:
    void SetUp() override {
        guitest::DemoDisks::SetUp();
        m_frame.show();
        // Adding the operation opens a dialog that would otherwise wait for a user. This handler
        // fills in the label and answers 1.
        guitest::AnswerModals([](QWidget* window, const QString&) {
            if (auto* edit = window->findChild<QLineEdit*>(QStringLiteral("label"))) edit->setText("ANIMATED");
            return 1;
        });
        Model()->SetSelectedItem(Entry(1, 0));
    }
    int AddLabelChange() {
        return CUIPublic::AddOperation(QStringLiteral("20_CPartitionLabelController"), nullptr, false, true);
    }

    CPendingOperationFrame m_frame;
};

TEST_F(AnimationChainTest, TheOperationIsQueuedAtTheEndOfTheChain) {
    ASSERT_EQ(AddLabelChange(), 0);
    // The call has already returned 0 for success, yet the operation is still in flight and not in
    // the queue.
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    ASSERT_NE(CUIPublic::GetAnimationItem(), nullptr);
    EXPECT_TRUE(ServeUntil([] { return CUIPublic::GetPendingItem() != nullptr; }, 10000));  // the ripple
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_TRUE(ServeUntil([this] { return Manager()->GetDoneCount() == 1; }, 10000));
    EXPECT_TRUE(ServeUntil([] { return !CUIPublic::GetAnimationItem() && !CUIPublic::GetPendingItem(); }, 1000));
}

// No events are served here: the count must already be 1 when the call returns.
TEST_F(AnimationChainTest, WithoutAHostTheOperationIsQueuedAtOnce) {
    CUIPublic::SetAnimationHost(nullptr);
    ASSERT_EQ(AddLabelChange(), 0);
    EXPECT_EQ(Manager()->GetDoneCount(), 1);
    EXPECT_EQ(CUIPublic::GetAnimationItem(), nullptr);
}

TEST_F(AnimationChainTest, AHostGoneInFlightStillQueuesTheOperation) {
    ASSERT_EQ(AddLabelChange(), 0);
    // The host is taken away after the chain has begun, so the operation must survive the loss of
    // its animation.
    CUIPublic::SetAnimationHost(nullptr);
    EXPECT_TRUE(ServeUntil([this] { return Manager()->GetDoneCount() == 1; }, 10000));
    EXPECT_TRUE(ServeUntil([] { return !CUIPublic::GetAnimationItem() && !CUIPublic::GetPendingItem(); }, 1000));
}

}  // namespace
