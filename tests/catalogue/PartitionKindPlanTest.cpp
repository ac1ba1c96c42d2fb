// The table-only primary/logical conversion's plan on layouts given as plain values: where the
// boot record and the container go, and each refusal.
#include <gtest/gtest.h>

#include "PartitionKindPlan.h"

using panelhost::KindLayout;
using panelhost::KindPlan;

namespace {
// The last field is the sector of the partition's boot record; a primary partition has none, so it
// stays 0.
KindLayout::Partition Primary(int64_t start, int64_t count) { return {start, count, true, 0}; }
KindLayout::Partition Logical(int64_t start, int64_t count, int64_t ebr) { return {start, count, false, ebr}; }

// Left at their defaults, a container start and count of 0 describe a disk without an extended
// partition.
KindLayout Layout(std::vector<KindLayout::Partition> partitions, int64_t containerStart = 0,
                  int64_t containerCount = 0) {
    KindLayout layout;
    layout.partitions = std::move(partitions);
    layout.containerStart = containerStart;
    layout.containerCount = containerCount;
    return layout;
}
}  // namespace

// A partition made logical needs a free sector for its boot record, and the container must then
// reach from that record, or its own old start, to the furthest end.
TEST(PartitionKindPlan, ToLogical) {
    const struct {
        const char* what;
        KindLayout layout;
        // Position in layout.partitions of the partition to convert, counted from 0 over primary
        // and logical ones alike.
        size_t index;
        KindPlan::Refusal refusal;
        // The boot record is expected 2048 sectors before the partition (6144 gives 4096), or at
        // sector 1 where that would be sector 0, which holds the partition table. Alone, 2048 +
        // 4096 ends at 6144, so a container from 1 has 6143 sectors. Behind a container at 2048,
        // the partition ends at 18432, so the count grows from 8192 to 16384.
        int64_t ebr, containerStart, containerCount;
    } cases[] = {
        {"alone, 1 MiB free in front", Layout({Primary(2048, 4096)}), 0, KindPlan::kNone, 1, 1, 6143},
        {"after another primary with 1 MiB between", Layout({Primary(2048, 2048), Primary(6144, 2048)}), 1,
         KindPlan::kNone, 4096, 4096, 4096},
        {"right after another primary", Layout({Primary(2048, 2048), Primary(4096, 2048)}), 1,
         KindPlan::kNoRoomForBootRecord, 0, 0, 0},
        {"in front of the container", Layout({Primary(2048, 4096), Logical(10240, 2048, 8192)}, 8192, 8192), 0,
         KindPlan::kNone, 1, 1, 16383},
        {"behind the container, the free sectors inside it used",
         Layout({Logical(4096, 2048, 2048), Primary(16384, 2048)}, 2048, 8192), 1, KindPlan::kNone, 14336, 2048, 16384},
        {"a primary between it and the container",
         Layout({Logical(4096, 2048, 2048), Primary(12288, 2048), Primary(16384, 2048)}, 2048, 8192), 2,
         KindPlan::kPrimaryBetween, 0, 0, 0},
        {"a logical partition", Layout({Logical(4096, 2048, 2048)}, 2048, 8192), 0, KindPlan::kNotPrimary, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const KindPlan plan = panelhost::PlanToLogical(c.layout, c.index);
        EXPECT_EQ(plan.refusal, c.refusal) << c.what;
        // A refused plan is checked for its reason alone; the zeros in those rows are never
        // compared.
        if (!plan.Possible()) continue;
        EXPECT_EQ(plan.ebr, c.ebr) << c.what;
        EXPECT_EQ(plan.containerStart, c.containerStart) << c.what;
        EXPECT_EQ(plan.containerCount, c.containerCount) << c.what;
    }
}

TEST(PartitionKindPlan, ToPrimary) {
    // Each boot record lies 2048 sectors before its partition, and the next one starts where the
    // previous partition ends, as 4096 + 2048 = 6144.
    const std::vector<KindLayout::Partition> three = {Logical(4096, 2048, 2048), Logical(8192, 2048, 6144),
                                                      Logical(12288, 2048, 10240)};
    const struct {
        const char* what;
        KindLayout layout;
        size_t index;
        KindPlan::Refusal refusal;
        // Losing the first partition moves the start to 6144 and keeps the end at 14336, so 8192
        // sectors remain; losing the last keeps 2048 and ends at 10240. An MBR table has four
        // slots, so three primaries and a remaining container leave none.
        int64_t containerStart, containerCount;
    } cases[] = {
        {"the only logical partition: the container goes", Layout({Logical(4096, 2048, 2048)}, 2048, 8192), 0,
         KindPlan::kNone, 0, 0},
        {"the first: the container starts at the next boot record", Layout(three, 2048, 12288), 0, KindPlan::kNone,
         6144, 8192},
        {"the last: the container ends after the one before", Layout(three, 2048, 12288), 2, KindPlan::kNone, 2048,
         8192},
        {"in the middle", Layout(three, 2048, 12288), 1, KindPlan::kMiddleOfContainer, 0, 0},
        {"three primaries and the container stays",
         Layout({Primary(100, 10), Primary(200, 10), Primary(300, 10), Logical(4096, 2048, 2048),
                 Logical(8192, 2048, 6144)},
                2048, 8192),
         3, KindPlan::kTableFull, 0, 0},
        {"three primaries, the only logical: its slot is the container's",
         Layout({Primary(100, 10), Primary(200, 10), Primary(300, 10), Logical(4096, 2048, 2048)}, 2048, 8192), 3,
         KindPlan::kNone, 0, 0},
        {"a primary partition", Layout({Primary(2048, 2048)}), 0, KindPlan::kNotLogical, 0, 0},
    };
    for (const auto& c : cases) {
        const KindPlan plan = panelhost::PlanToPrimary(c.layout, c.index);
        EXPECT_EQ(plan.refusal, c.refusal) << c.what;
        if (!plan.Possible()) continue;
        // For the only logical partition these are real expectations: 0 and 0 mean that no
        // container is left.
        EXPECT_EQ(plan.containerStart, c.containerStart) << c.what;
        EXPECT_EQ(plan.containerCount, c.containerCount) << c.what;
    }
}
