// The map's plain rules: box stretches, box widths (minimums hold, larger regions are never
// narrower, the row is used up), the bar's geometry, and the colours of bars and legend
// swatches coming from one table.
#include <gtest/gtest.h>

#include <QVector>

#include <climits>
#include <numeric>

#include "PartInfo.h"
#include "shell/diskmap/MapLayout.h"
#include "shell/diskmap/PartitionBar.h"
#include "shell/legend/PartColorTable.h"

using namespace diskmap;

namespace {

constexpr int64_t MiB = 1024 * 1024;

int Sum(const QVector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

// Every width at least the minimum, and a larger stretch never narrower.
void ExpectWellFormed(const QVector<int>& stretches, const QVector<int>& widths, int minWidth) {
    // The loops below index both vectors alike, so their lengths must agree first. A failure here
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(widths.size(), stretches.size());
    for (int i = 0; i < widths.size(); ++i) {
        EXPECT_GE(widths[i], minWidth) << "box " << i;
        // Each pair is looked at in both orders, and equal stretches are not compared, so they may
        // differ by a pixel when leftovers are handed out.
        for (int j = 0; j < widths.size(); ++j)
            if (stretches[i] > stretches[j]) EXPECT_GE(widths[i], widths[j]) << "boxes " << i << " and " << j;
    }
}

}  // namespace

// The division rounds down: 8 MiB - 1 gives 0 and 8 MiB gives 1. Negative sizes give 0. INT64_MAX
// would be about 2^40 units, more than an int holds, so the result stops at INT_MAX.
TEST(MapLayout, StretchIsTheSizeInEightMiBUnits) {
    const struct {
        int64_t bytes;
        int stretch;
    } cases[] = {{4096 * MiB, 512}, {1024 * 1024 * MiB, 131072}, {7 * MiB, 0}, {8 * MiB, 1}, {8 * MiB - 1, 0}, {0, 0},
                 {-5, 0},           {INT64_MAX, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(BoxStretch(c.bytes), c.stretch) << c.bytes;
}

// The expected numbers follow from a minimum of 82. For {1, 1000, 1000} in 500 px the first box's
// share would be under 1 px, so it takes 82 and the others split 418 into 209 each. In the cascade
// three boxes fall to the minimum and the last gets 600 - 3 * 82 = 354. Three boxes in 200 px
// still get 82 each, 246 in total, so a narrow row is overrun rather than its boxes squeezed.
TEST(MapLayout, WidthsShareTheRowAndKeepTheirMinimum) {
    const struct {
        const char* what;
        QVector<int> stretches;
        int available;
        QVector<int> expected;  // empty: only the general rules are checked
    } cases[] = {
        {"proportional", {1, 1, 2}, 400, {100, 100, 200}},
        {"tiny box takes its minimum, others share the rest", {1, 1000, 1000}, 500, {82, 209, 209}},
        {"below 8 MiB keeps the minimum", {0, 10}, 500, {82, 418}},
        {"rounding leftovers are handed out", {1, 1, 1}, 301, {}},
        {"narrow row: all at the minimum", {5, 50, 500}, 200, {82, 82, 82}},
        {"only regions below 8 MiB", {0, 0}, 500, {82, 82}},
        {"a cascade of boxes dropping to the minimum", {1, 2, 3, 100000}, 600, {82, 82, 82, 354}},
        {"huge stretches do not overflow", {INT_MAX, INT_MAX, 1}, 100000, {}},
        {"no boxes", {}, 500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QVector<int> widths = ComputeBoxWidths(c.stretches, kBoxMinWidth, c.available);
        ExpectWellFormed(c.stretches, widths, kBoxMinWidth);
        if (!c.expected.isEmpty()) EXPECT_EQ(widths, c.expected);
        // The widths must add up to the row only if some box has a stretch above 0 to take the
        // spare space and the row can hold all the minimums. Two boxes with stretch 0 in 500 px
        // stay at 82 each and leave 336 px unused. With {1, 1, 1} in 301 px the odd pixel has to
        // go to one of the boxes.
        bool sharing = false;
        for (int s : c.stretches) sharing = sharing || s > 0;
        if (sharing && c.available >= kBoxMinWidth * c.stretches.size()) EXPECT_EQ(Sum(widths), c.available);
    }
}

// The second argument is the left edge of the first box, and each next box starts where the last
// one ends: 10, 10 + 82 = 92, 92 + 100 = 192. The last width affects no position.
TEST(MapLayout, BoxesFollowEachOther) { EXPECT_EQ(BoxPositions({82, 100, 90}, 10), QVector<int>({10, 92, 192})); }

// The used width is the bar's 200 px times used / total, so 50 of 100 gives 100 px. It never falls
// below 1 px here, also for a total of 0, where no ratio exists. The soft edge needs some room: a
// block of 4 px has none, one of 6 px has it. Fill and used block are 4 px lower than the bar.
TEST(PartitionBar, UsedBlockAndSoftEdge) {
    const QRect bar(0, 0, 200, 25);
    const struct {
        int64_t used, total;
        int width;
        bool softEdge;
    } cases[] = {{0, 100, 1, false},    {50, 100, 100, true}, {5, 0, 1, false},
                 {100, 100, 200, true}, {2, 100, 4, false},   {3, 100, 6, true}};
    for (const auto& c : cases) {
        const BarGeometry geometry = ComputeBarGeometry(bar, c.used, c.total);
        EXPECT_EQ(geometry.fill, QRect(0, 0, 200, 21));
        EXPECT_EQ(geometry.used.width(), c.width) << c.used << "/" << c.total;
        EXPECT_EQ(geometry.used.height(), 21);
        EXPECT_EQ(geometry.softEdge, c.softEdge) << c.used << "/" << c.total;
    }
}

TEST(PartitionBar, ColoursByKindAndStateComeFromTheLegendTable) {
    // The partition type is the same throughout, so only the dynamic flag, the volume type and the
    // primary flag can decide the colour.
    auto entry = [](bool dynamic, int type, bool primary) {
        PartInfo info;
        info.partitionType = 0x07;
        info.dynamic = dynamic;
        info.ldmVolumeType = uint16_t(type);
        info.primary = primary;
        return info;
    };
    const struct {
        const char* what;
        PartInfo info;
        bool disabled, nearlyFull;
        QColor start;
    } cases[] = {
        {"primary", entry(false, 0, true), false, false, QColor(93, 160, 255)},
        {"logical", entry(false, 0, false), false, false, QColor(110, 217, 149)},
        {"nearly full", entry(false, 0, true), false, true, QColor(255, 112, 112)},
        {"disabled", entry(false, 0, true), true, true, QColor(145, 213, 247)},
        {"simple 2", entry(true, 2, false), false, false, QColor(222, 237, 54)},
        {"simple 7", entry(true, 7, false), false, false, QColor(222, 237, 54)},
        {"other type reads simple", entry(true, 1, false), false, false, QColor(222, 237, 54)},
        {"spanned", entry(true, 3, false), false, false, QColor(175, 156, 246)},
        {"striped", entry(true, 4, false), false, false, QColor(249, 155, 59)},
        {"mirror", entry(true, 5, false), false, false, QColor(252, 130, 154)},
        {"RAID-5", entry(true, 6, false), false, false, QColor(82, 225, 249)},
        {"nearly full dynamic keeps its kind", entry(true, 4, false), false, true, QColor(249, 155, 59)},
    };
    // Disabled wins over nearly full, as the "disabled" case sets both. Nearly full recolours
    // basic partitions only; a dynamic volume keeps the colour of its kind. A volume type without
    // a kind of its own, such as 1, is drawn as simple.
    for (const auto& c : cases) {
        const PartColors colors = GetBarColors(c.info, c.disabled, c.nearlyFull);
        EXPECT_EQ(colors.start, c.start) << c.what;
        // Whatever the legend shows for the same entry is what the bar draws.
        const std::optional<PartKind> kind = GetPartKind(c.info);
        // Disabled bars and nearly full basic ones show a state instead of a kind, so they have no
        // legend colours to match. An entry without a kind is left out too. The end and fill
        // colours are checked only through this comparison.
        if (kind && !c.disabled && !(c.nearlyFull && !c.info.dynamic)) {
            const PartColors legend = GetPartKindColors(*kind);
            EXPECT_EQ(legend.start, colors.start) << c.what;
            EXPECT_EQ(legend.end, colors.end) << c.what;
            EXPECT_EQ(legend.fill, colors.fill) << c.what;
        }
    }
}
