// The colour legend (which kinds show, once each, in their order) and the list header's
// click-to-sort (a press and release inside one section's click rectangle, the order
// toggling on every click).
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include "ViewFixture.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/disklist/CTreeHeader.h"
#include "shell/legend/CPartColorIdentify.h"

namespace {

// The volume type is taken as an int so the tables can pass plain literals; it is narrowed to the
// field's 16 bits here. Fields not set keep the defaults of PartInfo.
PartInfo Entry(uint8_t type, bool primary, bool dynamic = false, int volumeType = 0) {
    PartInfo entry;
    entry.partitionType = type;
    entry.primary = primary;
    entry.dynamic = dynamic;
    entry.ldmVolumeType = uint16_t(volumeType);
    return entry;
}

CDiskPartInfo Disk(const QVector<PartInfo>& entries) {
    CDiskPartInfo disk;
    disk.partitions = entries;
    return disk;
}

}  // namespace

// The six dynamic volumes on two disks give five labels, because types 2 and 7 both count as
// simple. The labels come out in the legend's order, not in that of the disks or entries. Type 1
// adds nothing even though its entry is also marked primary: for a dynamic entry the volume type
// decides.
TEST(PartColorIdentify, ShowsEachKindFoundOnceInItsOrder) {
    guitest::EnsureApp();
    const struct {
        const char* what;
        QVector<CDiskPartInfo> disks;
        QStringList labels;
    } cases[] = {
        {"primary partitions only", {Disk({Entry(7, true), Entry(7, true)})}, {"Primary"}},
        {"free space comes last",
         {Disk({Entry(0, false), Entry(7, false), Entry(7, true)})},
         {"Primary", "Logical", "Unallocated"}},
        {"dynamic volumes by type",
         {Disk({Entry(0x42, false, true, 6), Entry(0x42, false, true, 4), Entry(0x42, false, true, 7)}),
          Disk({Entry(0x42, false, true, 5), Entry(0x42, false, true, 3), Entry(0x42, false, true, 2)})},
         {"Simple", "Spanned", "Mirrored", "Stripped", "RAID-5"}},
        {"an unknown volume type adds nothing", {Disk({Entry(0x42, true, true, 1)})}, {}},
        {"no disks", {}, {}},
    };
    // One legend serves all cases in turn, so an update has to replace the labels of the one
    // before. The case of the unknown type follows the five dynamic labels and expects an empty
    // list.
    CPartColorIdentify legend;
    for (const auto& c : cases) {
        legend.UpdateFromSnapshots(c.disks);
        EXPECT_EQ(legend.GetLabels(), c.labels) << c.what;
    }
}

class TreeHeaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guitest::EnsureApp(); }
    void SetUp() override {
        list.resize(1000, 300);
        list.show();
        header = list.GetHeader();
        header->grab();  // the click rectangles are those of the last paint
        // QSignalSpy keeps signal arguments as QVariants, so the enum has to be registered before
        // a test creates its spy.
        qRegisterMetaType<Qt::SortOrder>();
    }
    // dx counts from the section's left edge and is not clamped: a value of the section's width or
    // more lands in a later section.
    QPoint Inside(int section, int dx) const {
        return QPoint(header->sectionViewportPosition(section) + dx, header->height() / 2);
    }
    void Click(const QPoint& press, const QPoint& release, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(header->viewport(), button, {}, press);
        QTest::mouseRelease(header->viewport(), button, {}, release);
    }
    // Google Test builds a new fixture for each test, so the list and its sort order start afresh.
    // The expectation that a first click sorts ascending rests on this.
    CDiskPartSelTree list{true};
    CTreeHeader* header = nullptr;
};

// The order belongs to the header, not to a section: the click on section 2 sorts ascending, and
// the first click on section 3 then sorts descending.
TEST_F(TreeHeaderTest, AClickSortsAndTheOrderTogglesWhicheverSectionIsClicked) {
    QSignalSpy sorts(header, &CTreeHeader::sigHeaderSort);
    Click(Inside(2, 20), Inside(2, 20));
    Click(Inside(3, 20), Inside(3, 20));
    ASSERT_EQ(sorts.count(), 2);
    EXPECT_EQ(sorts[0][0].toInt(), 2);
    EXPECT_EQ(sorts[0][1].value<Qt::SortOrder>(), Qt::AscendingOrder);
    EXPECT_EQ(sorts[1][0].toInt(), 3);
    EXPECT_EQ(sorts[1][1].value<Qt::SortOrder>(), Qt::DescendingOrder);
    EXPECT_TRUE(header->IsSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 3);
}

TEST_F(TreeHeaderTest, PressesThatAreNoClickSortNothing) {
    QSignalSpy sorts(header, &CTreeHeader::sigHeaderSort);
    // The section's width is also the offset just past its right edge, so end1 - 2 lies 2 px
    // inside that edge.
    const int end1 = header->sectionSize(1);
    const struct {
        const char* what;
        QPoint press, release;
        Qt::MouseButton button;
    } cases[] = {
        {"released on another section", Inside(1, 10), Inside(2, 10), Qt::LeftButton},
        {"released within 3 px of a middle section's right edge", Inside(1, end1 - 2), Inside(1, end1 - 2),
         Qt::LeftButton},
        {"released within 3 px of a middle section's left edge", Inside(2, 1), Inside(2, 1), Qt::LeftButton},
        {"right button", Inside(2, 20), Inside(2, 20), Qt::RightButton},
    };
    for (const auto& c : cases) {
        Click(c.press, c.release, c.button);
        EXPECT_EQ(sorts.count(), 0) << c.what;
    }
    // This reads the state left by the last case, so the right-button case has to stay at the end
    // of the table.
    EXPECT_NE(header->GetState(), 2) << "a right press never counts as pressed";
}
