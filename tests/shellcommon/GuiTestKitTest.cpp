// The window tests' kit itself: the pinned font and the demo disks with their model.
#include "GuiTestKit.h"

#include <QFontInfo>

namespace {

using guitest::DemoDisks;

TEST(GuiTestKit, PinsTheFont) {
    guitest::EnsureApp();
    const QFontInfo info(QApplication::font());
    EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(info.pixelSize(), guitest::kFontPixelSize);
}

TEST_F(DemoDisks, BuildsTheModelOfTheDemoDisks) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, Model(), true);
    ASSERT_EQ(disks.size(), 3);
    // The system disk holds partitions, the empty disk one unallocated stretch.
    ASSERT_NE(Disk(0), nullptr);
    EXPECT_NE(Entry(0, 0), nullptr);
    bool emptyDiskIsOneStretch = false;
    for (const CDiskPartInfo& disk : disks)
        if (disk.partitions.size() == 1 && disk.partitions[0].partitionType == 0) emptyDiskIsOneStretch = true;
    EXPECT_TRUE(emptyDiskIsOneStretch);
}

}  // namespace
