// Planning layouts, the move/resize map's geometry and what its fields take, without disks or widgets.
#include <gtest/gtest.h>

#include "ExtentFields.h"
#include "ExtentMapLayout.h"
#include "LayoutPlan.h"

using namespace panelhost::moveresize;

namespace {
constexpr int64_t M = 2048;  // sectors of a MiB

Slot Part(int64_t startMiB, int64_t sizeMiB, int64_t minMiB, int64_t maxMiB, int64_t usedMiB = 0, bool movable = true) {
    Slot s;
    s.start = startMiB * M;
    s.count = sizeMiB * M;
    s.minCount = minMiB * M;
    s.maxCount = maxMiB * M;
    s.used = usedMiB * M;
    s.movable = movable;
    return s;
}

Row MakeRow(int64_t hiMiB, std::vector<Slot> slots) {
    Row row;
    row.lo = M;
    row.hi = hiMiB * M;
    row.parts = std::move(slots);
    return row;
}

std::vector<Placement> MiB(std::initializer_list<std::pair<int64_t, int64_t>> list) {
    std::vector<Placement> out;
    for (const auto& [start, size] : list) out.push_back({start * M, size * M});
    return out;
}

// Plays the steps on the current places and checks no step lands on a partition still in place.
void ExpectPlayable(const Row& row, const std::vector<LayoutStep>& steps, const std::vector<Placement>& target) {
    std::vector<Placement> now = CurrentPlacements(row);
    for (const LayoutStep& step : steps) {
        ASSERT_EQ(now[step.slot], step.from);
        for (size_t j = 0; j < now.size(); ++j) {
            const bool meets =
                step.to.start < now[j].start + now[j].count && now[j].start < step.to.start + step.to.count;
            EXPECT_FALSE(j != step.slot && meets) << "step of slot " << step.slot << " lands on slot " << j;
        }
        now[step.slot] = step.to;
    }
    EXPECT_EQ(now, target);
}
}  // namespace

TEST(LayoutPlan, AllocationShrinksTheGiverBeforeTheTakerMovesIntoItsRoom) {
    const Row row = MakeRow(1000, {Part(1, 400, 100, 900), Part(401, 200, 50, 900), Part(700, 100, 100, 100)});
    struct Case {
        const char* what;
        size_t from, to;
        int64_t mib;
        std::vector<Placement> expected;
        size_t firstStep;
    } cases[] = {
        {"to the right-hand neighbour", 0, 1, 100, MiB({{1, 300}, {301, 300}, {700, 100}}), 0},
        {"to the left-hand neighbour", 1, 0, 100, MiB({{1, 500}, {501, 100}, {700, 100}}), 1},
    };
    for (const Case& c : cases) {
        const std::vector<Placement> target = PlanAllocation(row, c.from, c.to, c.mib * M);
        ASSERT_EQ(target, c.expected) << c.what;
        std::vector<LayoutStep> steps;
        ASSERT_TRUE(OrderSteps(row, target, &steps)) << c.what;
        ASSERT_EQ(steps.size(), 2u) << c.what;
        EXPECT_EQ(steps[0].slot, c.firstStep) << c.what;
        ExpectPlayable(row, steps, target);
    }
    // The limits: what the giver's file system needs, the taker's largest size, neighbours only,
    // and a partition that cannot resize (min == max == size) neither gives nor takes.
    EXPECT_EQ(MostAllocatable(row, 0, 1), 300 * M);
    EXPECT_TRUE(PlanAllocation(row, 0, 1, 301 * M).empty());
    EXPECT_EQ(MostAllocatable(row, 0, 2), 0);
    EXPECT_EQ(MostAllocatable(row, 2, 1), 0);
    EXPECT_EQ(MostAllocatable(row, 1, 2), 0);
}

TEST(LayoutPlan, AdjustmentTakesFreeSpaceFirstThenNeighboursDownToTheirComfortableShare) {
    struct Case {
        const char* what;
        Row row;
        size_t target;
        int64_t wantMiB;
        std::vector<Placement> expected;
    } cases[] = {
        {"free space after: grows in place", MakeRow(1000, {Part(1, 100, 50, 900, 95), Part(500, 100, 10, 900, 10)}), 0,
         200, MiB({{1, 300}, {500, 100}})},
        {"free space before: moves back and grows",
         MakeRow(301, {Part(101, 100, 50, 900, 95), Part(201, 100, 10, 900, 90)}), 0, 150, MiB({{1, 200}, {201, 100}})},
        {"a neighbour gives what keeps it 75 % full and moves along",
         MakeRow(301, {Part(1, 100, 50, 900, 95), Part(101, 200, 10, 900, 30)}), 0, 500, MiB({{1, 260}, {261, 40}})},
        {"a partition that cannot move stops the search",
         MakeRow(1000, {Part(1, 100, 50, 900, 95), Part(101, 100, 10, 900, 1, false), Part(500, 100, 10, 900, 1)}),
         0,
         100,
         {}},
        {"the growth stops at the file system's largest size", MakeRow(1000, {Part(1, 100, 50, 150, 95)}), 0, 500,
         MiB({{1, 150}})},
    };
    for (Case& c : cases) {
        const std::vector<Placement> target = PlanAdjustment(c.row, c.target, c.wantMiB * M);
        EXPECT_EQ(target, c.expected) << c.what;
        if (target.empty()) continue;
        std::vector<LayoutStep> steps;
        ASSERT_TRUE(OrderSteps(c.row, target, &steps)) << c.what;
        ExpectPlayable(c.row, steps, target);
    }
    EXPECT_EQ(GrowthToKeepFull(Part(1, 100, 0, 0, 90), M), 20 * M);
    EXPECT_EQ(GrowthToKeepFull(Part(1, 100, 0, 0, 50), M), 0);
}

TEST(LayoutPlan, AlignmentMovesToTheNextBoundaryShrinkingOnlyWhenItMustAndCan) {
    auto odd = [](int64_t startSector, int64_t count, int64_t min, bool movable = true) {
        Slot s;
        s.start = startSector;
        s.count = count;
        s.minCount = min;
        s.maxCount = count;
        s.movable = movable;
        return s;
    };
    Row row;
    row.lo = 63;
    row.hi = 100 * M;
    // Room after: moves whole. No room, can shrink: shrinks. No room, cannot shrink, room
    // before: moves back. Cannot move: stays.
    row.parts = {odd(63, 10 * M, 10 * M), odd(20 * M + 7, 10 * M - 7, 2 * M), odd(30 * M, 20 * M, 20 * M),
                 odd(60 * M + 100, 5 * M, 5 * M), odd(70 * M + 1, 30 * M - 1, 30 * M - 1, false)};
    row.parts[3].lead = 0;
    std::vector<size_t> skipped;
    const std::vector<Placement> target = PlanAlignment(row, &skipped);
    EXPECT_EQ(target[0], (Placement{M, 10 * M}));
    EXPECT_EQ(target[1], (Placement{21 * M, 9 * M}));
    EXPECT_EQ(target[2], (Placement{30 * M, 20 * M}));
    EXPECT_EQ(target[3], (Placement{61 * M, 5 * M}));
    EXPECT_EQ(target[4], (Placement{70 * M + 1, 30 * M - 1}));
    EXPECT_TRUE(skipped.empty());
    std::vector<LayoutStep> steps;
    ASSERT_TRUE(OrderSteps(row, target, &steps));
    EXPECT_EQ(steps.size(), 3u);
    ExpectPlayable(row, steps, target);

    // Neither room after, nor a file system that shrinks, nor room before: listed as left alone.
    Row tight;
    tight.lo = 63;
    tight.hi = 20 * M + 63;
    tight.parts = {odd(63, 20 * M, 20 * M)};
    skipped.clear();
    EXPECT_EQ(PlanAlignment(tight, &skipped)[0], (Placement{63, 20 * M}));
    EXPECT_EQ(skipped, std::vector<size_t>{0});
}

TEST(LayoutPlan, ChainsMoveInTheOrderThatNeverLandsOnAPartitionStillInPlace) {
    const Row row = MakeRow(1000, {Part(1, 100, 100, 100), Part(101, 100, 100, 100), Part(201, 100, 100, 100)});
    for (const auto& target : {MiB({{301, 100}, {401, 100}, {501, 100}}), MiB({{1, 100}, {101, 100}, {201, 100}})}) {
        std::vector<LayoutStep> steps;
        ASSERT_TRUE(OrderSteps(row, target, &steps));
        ExpectPlayable(row, steps, target);
    }
    // Moving all three left of where they are after moving them right comes back the same way.
    const Row right = MakeRow(1000, {Part(301, 100, 100, 100), Part(401, 100, 100, 100), Part(501, 100, 100, 100)});
    std::vector<LayoutStep> steps;
    ASSERT_TRUE(OrderSteps(right, MiB({{250, 100}, {350, 100}, {450, 100}}), &steps));
    EXPECT_EQ(steps.front().slot, 0u);
    // Invalid layouts are refused: overlapping, out of the row, a fixed partition changed, below the minimum.
    for (const auto& bad : {MiB({{1, 150}, {101, 100}, {201, 100}}), MiB({{1, 100}, {101, 100}, {950, 100}}),
                            MiB({{1, 90}, {101, 100}, {201, 100}})})
        EXPECT_FALSE(OrderSteps(row, bad, &steps));
}

TEST(ExtentMap, DragsStayWithinTheNeighboursAndTheSizeLimits) {
    ExtentMapState s;
    s.lo = 0;
    s.hi = 1000 * M;
    s.start = 100 * M;
    s.count = 200 * M;
    s.minCount = 150 * M;
    s.maxCount = 600 * M;
    s.alignment = M;
    s.resizable = true;
    const QRect area(0, 0, 1000, 40);  // one pixel per MiB
    struct Case {
        const char* what;
        DragPart part;
        int dx;
        int64_t start, count;
    } cases[] = {
        {"move right", DragPart::kBody, 50, 150 * M, 200 * M},
        {"move past the start", DragPart::kBody, -500, 0, 200 * M},
        {"move past the end", DragPart::kBody, 900, 800 * M, 200 * M},
        {"grow", DragPart::kRightEdge, 100, 100 * M, 300 * M},
        {"shrink below the minimum", DragPart::kRightEdge, -100, 100 * M, 150 * M},
        {"grow beyond the maximum", DragPart::kRightEdge, 900, 100 * M, 600 * M},
        {"left edge keeps the end", DragPart::kLeftEdge, -50, 50 * M, 250 * M},
        {"left edge stops at the minimum", DragPart::kLeftEdge, 120, 150 * M, 150 * M},
    };
    for (const Case& c : cases) {
        const ExtentMapState after = DragExtentMap(s, area, c.part, c.dx);
        EXPECT_EQ(after.start, c.start) << c.what;
        EXPECT_EQ(after.count, c.count) << c.what;
    }
    EXPECT_EQ(HitExtentMap(s, area, QPoint(200, 20)), DragPart::kBody);
    EXPECT_EQ(HitExtentMap(s, area, QPoint(101, 20)), DragPart::kLeftEdge);
    EXPECT_EQ(HitExtentMap(s, area, QPoint(298, 20)), DragPart::kRightEdge);
    EXPECT_EQ(HitExtentMap(s, area, QPoint(500, 20)), DragPart::kNone);
    const ExtentMapRects rects = LayoutExtentMap(s, area);
    EXPECT_FALSE(rects.freeBefore.isEmpty());
    EXPECT_FALSE(rects.freeAfter.isEmpty());

    // A file system that cannot be resized: the edges do nothing and show no handle.
    s.resizable = false;
    EXPECT_EQ(DragExtentMap(s, area, DragPart::kRightEdge, 100).count, 200 * M);
    EXPECT_TRUE(LayoutExtentMap(s, area).rightHandle.isEmpty());
}

// Each field of the Move/Resize dialog takes exactly the values it can carry out with the other
// two held: a value within its bounds gives a place inside the limits that the field shows as that
// same value; the values just outside do not. Partitions off the
// MB grid, with a boot record before them, of 4 KiB sectors, fixed in size, and with no room.
TEST(ExtentFields, EachFieldTakesExactlyTheValuesItCarriesOut) {
    struct Case {
        const char* what;
        ExtentMapState s;
        int64_t perMiB;
        int64_t least[3], most[3];  // before, size, after; most < least: none
    };
    auto state = [](int64_t lo, int64_t hi, int64_t start, int64_t count, int64_t min, int64_t max, int64_t lead,
                    int64_t alignment, bool resizable) {
        ExtentMapState s;
        s.lo = lo;
        s.hi = hi;
        s.start = start;
        s.count = count;
        s.minCount = min;
        s.maxCount = max;
        s.lead = lead;
        s.alignment = alignment;
        s.resizable = resizable;
        return s;
    };
    const Case cases[] = {
        {"between neighbours",
         state(M, 141 * M, 41 * M, 40 * M, 20 * M + 7, 1000 * M, 0, M, true),
         M,
         {0, 21, 0},
         {100, 100, 79}},
        {"off the grid at the disk's end",
         state(34, 100 * M - 33, 63, 60 * M, 30 * M, 99 * M, 0, M, true),
         M,
         {0, 30, 1},
         {38, 99, 69}},
        {"logical with its boot record",
         state(M, 64 * M, 2 * M, 20 * M, 10 * M, 62 * M, M, M, true),
         M,
         {0, 10, 0},
         {42, 62, 52}},
        {"4 KiB sectors",
         state(256, 64 * 256, 8 * 256, 16 * 256, 4 * 256 + 1, 64 * 256, 0, 256, true),
         256,
         {0, 5, 0},
         {47, 56, 51}},
        {"fixed size", state(M, 64 * M, 10 * M + 5, 20 * M, 20 * M, 20 * M, 0, M, false), M, {0, 0, 0}, {43, -1, 43}},
        {"no room to move",
         state(34, 50 * M, 63, 50 * M - 63, 50 * M - 63, 50 * M - 63, 0, M, false),
         M,
         {0, 0, 0},
         {-1, -1, -1}},
    };
    const ExtentField fields[] = {ExtentField::kFreeBefore, ExtentField::kSize, ExtentField::kFreeAfter};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int f = 0; f < 3; ++f) {
            const ExtentField field = fields[f];
            const FieldBounds bounds = BoundsOf(c.s, field, c.perMiB);
            EXPECT_EQ(bounds.Empty() ? -1 : bounds.least, c.most[f] < c.least[f] ? -1 : c.least[f]) << "field " << f;
            EXPECT_EQ(bounds.most, c.most[f]) << "field " << f;
            if (field == ExtentField::kSize && !c.s.resizable) continue;  // the field is disabled
            // The sizes it can take anywhere are those it takes with no free space before it.
            if (field == ExtentField::kSize && BoundsOf(c.s, ExtentField::kFreeBefore, c.perMiB).Holds(0)) {
                const ExtentMapState first = WithField(c.s, ExtentField::kFreeBefore, 0, c.perMiB);
                EXPECT_EQ(SizeBoundsAnywhere(c.s, c.perMiB).most, BoundsOf(first, field, c.perMiB).most);
                EXPECT_EQ(SizeBoundsAnywhere(c.s, c.perMiB).least, bounds.least);
            }
            // Every value from below the bounds to past them.
            for (int64_t mib = std::min<int64_t>(bounds.least, 0) - 1; mib <= std::max(bounds.most, int64_t(0)) + 2;
                 ++mib) {
                const ExtentMapState next = WithField(c.s, field, mib, c.perMiB);
                const ExtentMapState kept = ClampExtent(next);
                const bool inLimits = kept.start == next.start && kept.count == next.count &&
                                      (!c.s.resizable || (next.count >= c.s.minCount && next.count <= c.s.maxCount)) &&
                                      next.count > 0 && (c.s.resizable || next.count == c.s.count);
                EXPECT_EQ(bounds.Holds(mib), inLimits && ShownMiB(next, field, c.perMiB) == mib)
                    << "field " << f << " at " << mib << " MB";
            }
        }
    }
}
