// Sprite strips: the frames cut from a strip, the edges of the range, and a missing file
// logged once with its path.
#include "CShearPixmap.h"
#include "ResImage.h"
#include "WidgetTestKit.h"

namespace {

using widgettest::CentreColour;
using widgettest::MakeStrip;

class ShearPixmapTest : public widgettest::ProgramTree {};

TEST_F(ShearPixmapTest, CutsAStripIntoEqualFramesInOrder) {
    // Four 10 x 6 frames and 3 px left over at the right, which no frame takes.
    const QString path = WriteImage("strip.png", MakeStrip(widgettest::StateColours(), QSize(10, 6), 3));
    const CShearPixmap strip(path, 4);
    ASSERT_FALSE(strip.IsNull());
    EXPECT_EQ(strip.GetFrameSize(), QSize(10, 6));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(strip.GetPixmapRect(i), QRect(10 * i, 0, 10, 6));
        EXPECT_EQ(strip.GetPixmap(i).size(), QSize(10, 6));
        EXPECT_EQ(CentreColour(strip.GetPixmap(i)), widgettest::StateColours()[i]);
    }
    for (int outside : {-1, 4}) {
        EXPECT_TRUE(strip.GetPixmap(outside).isNull());
        EXPECT_TRUE(strip.GetPixmapRect(outside).isEmpty());
    }
    // A strip cut in one is the whole image.
    const CShearPixmap whole(path, 1);
    EXPECT_EQ(whole.GetFrameSize(), QSize(43, 6));
}

TEST_F(ShearPixmapTest, AMissingStripIsLoggedOnceWithItsPath) {
    CaptureLog();
    const CShearPixmap first("../res/absent.png", 4);
    const CShearPixmap again("../res/absent.png", 4);
    EXPECT_TRUE(first.IsNull());
    EXPECT_TRUE(first.GetPixmap(0).isNull());
    EXPECT_TRUE(first.GetPixmapRect(0).isEmpty());
    const QString full = Root() + "/res/absent.png";
    EXPECT_EQ(LogLinesContaining(full.toStdString()), 1);
    EXPECT_TRUE(WidgetKit::MissingResImages().contains(full));
}

}  // namespace
