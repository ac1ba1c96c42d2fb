// The conversion's planning half: range checks, free gaps, the MBR layout plan and types.
#include <gtest/gtest.h>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertCodes.h"
#include "CommonMbrGptConvertPlan.h"
#include "PartTable.h"

using namespace MbrGptPlan;

namespace {

// Builds partition records by hand and compares what the planning functions return with exact
// values, with no disk image set up. The layout tests share one path: records go through
// CollectFreeGaps, the resulting list of partitions and gaps goes to PlanMbrLayout, and the plan
// comes back as a layout, a list of moves and, on failure, the record that could not be placed.
// Starts and lengths are in bytes, while hiddenSectors counts 512-byte sectors. List sizes are
// asserted before a list is indexed, so a short result ends the test instead of reading past its
// end.
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kSector = 512;

// Fields not set here keep the record's own defaults, which some tests rely on: no drive letter,
// not hidden, no old type GUID. The default code 4 is the one the refusal text names NTFS.
ConvertPartitionRecord Part(int64_t start, int64_t length, int fs = 4, bool resizable = false) {
    ConvertPartitionRecord r;
    r.start = start;
    r.length = length;
    r.fileSystem = fs;
    r.resizable = resizable ? 1 : 0;
    return r;
}

// The default disk is 64 GiB, far below the MBR limit and much larger than the partitions placed
// on it. The alignment unit comes from the real function, so the plans run with 16450560 bytes, as
// AlignmentUnit expects for this geometry.
MbrPlanInput Input(int64_t diskSize = 64 * 1024 * kMiB) {
    MbrPlanInput in;
    in.diskSize = diskSize;
    in.bytesPerSector = 512;
    in.alignmentUnit = GetAlignmentUnit(255, 63, 512);
    return in;
}

}  // namespace

TEST(ConvertPlan, RangeChecks) {
    struct Case {
        const char* name;
        std::vector<ConvertPartitionRecord> records;
        bool targetGpt;
        bool ok;
        uint32_t code;
    };
    // Each limit is tried on both sides by a single byte. The first partition of the overlap case
    // ends at 2 MiB and the second starts at 2 MiB - 1; a partition whose end equals kMbrLimit
    // still passes. The touching pair is listed in descending order, so it also shows that the
    // check sorts.
    const Case cases[] = {
        {"touching", {Part(2 * kMiB, kMiB), Part(kMiB, kMiB)}, false, true, 0},
        {"one byte overlap", {Part(kMiB, kMiB), Part(2 * kMiB - 1, kMiB)}, false, false, CONVERT_ERR_PARTITIONS},
        {"ends at MBR limit", {Part(kMiB, kMbrLimit - kMiB)}, false, true, 0},
        {"one byte beyond", {Part(kMiB, kMbrLimit - kMiB + 1)}, false, false, CONVERT_ERR_MBR_LIMIT},
        {"GPT has no limit", {Part(kMiB, 4 * kMbrLimit)}, true, true, 0},
    };
    for (const Case& c : cases) {
        // The check reorders the list it is given, so it works on a copy of the constant case.
        ConvertRecordList list = c.records;
        uint32_t code = 0;
        EXPECT_EQ(ValidatePartitionRanges(list, c.targetGpt, code), c.ok) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        if (c.ok) {
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.start < b.start; }))
                << c.name;
        }
    }
}

TEST(ConvertPlan, FreeGapsCountFrom63SectorsAndFirstFrom128MiB) {
    ConvertRecordList out;
    // The first partition starts at 127 MiB, below the 128 MiB a leading gap needs, so nothing is
    // listed before it. It ends at 128 MiB and the next starts 62 sectors later, one short of a
    // gap; the third starts 63 sectors after the second ends. That makes three partitions and one
    // gap.
    CollectFreeGaps({Part(127 * kMiB, kMiB), Part(128 * kMiB + 62 * kSector, kMiB),
                     Part(129 * kMiB + 62 * kSector + 63 * kSector, kMiB)},
                    out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0].IsPartition());
    EXPECT_TRUE(out[1].IsPartition());  // 62 sectors: no gap
    EXPECT_TRUE(out[2].IsFree());       // 63 sectors: a gap
    EXPECT_EQ(out[2].start, 129 * kMiB + 62 * kSector);
    EXPECT_EQ(out[2].length, 63 * kSector);

    // The list still holds the four earlier entries, so a size of 2 also shows that
    // CollectFreeGaps replaces its output rather than appending.
    CollectFreeGaps({Part(128 * kMiB, kMiB)}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].IsFree());
    EXPECT_EQ(out[0].start, 0);
}

TEST(ConvertPlan, AlignmentUnit) {
    // A cylinder here is 255 * 63 * 512 = 8225280 bytes, just under 8 MiB (8388608), so the unit
    // is two cylinders. Without a head count the unit is 8 MiB itself, and a sector size of 0
    // gives 0.
    EXPECT_EQ(GetAlignmentUnit(255, 63, 512), 16450560u);
    EXPECT_EQ(GetAlignmentUnit(0, 63, 512), 8388608u);
    EXPECT_EQ(GetAlignmentUnit(255, 63, 0), 0u);
    EXPECT_EQ(GetAlignmentUnit(1, 1, 4096 * 1024), 8388608u);  // two 4 MiB cylinders
}

// Up to four partitions fit the four table slots without an extended partition, so they need
// neither gaps nor moves. The layout has four entries whatever the count, the unused ones free and
// of length 0. A primary's hidden sectors count from the disk's start: 1 MiB gives 2048.
TEST(ConvertPlan, FewPartitionsStayPrimary) {
    for (int count = 1; count <= 4; ++count) {
        ConvertRecordList records, gaps, layout;
        for (int i = 0; i < count; ++i)
            records.push_back(Part((1 + 100 * i) * kMiB, 100 * kMiB));  // adjacent, not resizable
        CollectFreeGaps(records, gaps);
        PartitionMoveList moves;
        ConvertPartitionRecord failed;
        ASSERT_TRUE(PlanMbrLayout(Input(), gaps, layout, moves, failed)) << count;
        ASSERT_EQ(layout.size(), 4u) << count;
        EXPECT_TRUE(moves.empty());
        for (int i = 0; i < 4; ++i) {
            if (i < count) {
                EXPECT_TRUE(layout[i].IsPartition());
                EXPECT_EQ(layout[i].placement, ConvertPartitionRecord::kPrimary);
                EXPECT_EQ(layout[i].hiddenSectors, uint32_t(layout[i].start / kSector));
            } else {
                EXPECT_TRUE(layout[i].IsFree());
                EXPECT_EQ(layout[i].length, 0);
            }
        }
    }
}

// A fifth partition forces an extended container after three primaries, and the fourth partition
// then needs room in front of it for a boot record. These partitions touch and cannot shrink, so
// there is none.
TEST(ConvertPlan, FiveAdjacentFixedPartitionsFailAtTheFourth) {
    ConvertRecordList records, gaps, layout;
    for (int i = 0; i < 5; ++i) records.push_back(Part((1 + 100 * i) * kMiB, 100 * kMiB));
    CollectFreeGaps(records, gaps);
    PartitionMoveList moves;
    ConvertPartitionRecord failed;
    EXPECT_FALSE(PlanMbrLayout(Input(), gaps, layout, moves, failed));
    // The fourth partition has index 3: 1 + 100 * 3 = 301 MiB.
    EXPECT_EQ(failed.start, 301 * kMiB);
}

TEST(ConvertPlan, LogicalPartitionsGetTheirLinksInTheGaps) {
    // Six partitions with 1 MiB gaps: three primaries, then an extended container from the
    // gap before the fourth, and three logical partitions with their boot records 63 sectors
    // in front of them.
    ConvertRecordList records, gaps, layout;
    // The starts are 1, 102, 203, 304, 405 and 506 MiB, each 1 MiB (2048 sectors) after the
    // previous end, which is ample for a boot record 63 sectors ahead.
    for (int i = 0; i < 6; ++i) records.push_back(Part((1 + 101 * i) * kMiB, 100 * kMiB));
    CollectFreeGaps(records, gaps);
    PartitionMoveList moves;
    ConvertPartitionRecord failed;
    const MbrPlanInput in = Input(8 * 1024 * kMiB);
    ASSERT_TRUE(PlanMbrLayout(in, gaps, layout, moves, failed));
    EXPECT_TRUE(moves.empty());
    // Entries come in tables of four: the MBR's at 0 to 3, then one table for each of the three
    // logical partitions, 4 + 3 * 4 = 16.
    ASSERT_EQ(layout.size(), 16u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layout[i].start, records[i].start);
    const ConvertPartitionRecord& container = layout[3];
    EXPECT_EQ(container.placement, ConvertPartitionRecord::kExtended);
    EXPECT_EQ(container.start, records[2].End());
    EXPECT_EQ(container.End(), in.diskSize);
    // First logical: inside the container, its boot record is the container's first sector.
    EXPECT_EQ(layout[4].start, records[3].start);
    EXPECT_EQ(layout[4].length, records[3].length);
    // The container starts at 303 MiB and the partition at 304 MiB, so this is 2048 sectors,
    // counted from its boot record and not from the disk's start.
    EXPECT_EQ(layout[4].hiddenSectors, uint32_t((records[3].start - container.start) / kSector));
    for (int k = 0; k < 2; ++k) {
        // In a logical partition's table the first entry is the partition and the second links to
        // the next table. The links are therefore at 5 and 9, and the partitions they lead to at 8
        // and 12.
        const ConvertPartitionRecord& link = layout[5 + 4 * k];
        const ConvertPartitionRecord& logical = layout[8 + 4 * k];
        EXPECT_EQ(link.placement, ConvertPartitionRecord::kExtended);
        EXPECT_EQ(link.start, records[4 + k].start - 63 * kSector);
        EXPECT_EQ(link.End(), records[4 + k].End());
        EXPECT_EQ(logical.placement, ConvertPartitionRecord::kLogical);
        EXPECT_EQ(logical.start, records[4 + k].start);
        EXPECT_EQ(logical.length, records[4 + k].length);
        EXPECT_EQ(logical.hiddenSectors, 63u);
    }
}

// The same touching arrangement as the failing case, but with partitions that may be resized, so
// the plan succeeds by making room. Only the presence of moves is checked, not which ones are
// chosen.
TEST(ConvertPlan, AdjacentResizablePartitionsNeedMoves) {
    ConvertRecordList records, gaps, layout;
    for (int i = 0; i < 5; ++i) records.push_back(Part((1 + 200 * i) * kMiB, 200 * kMiB, 4, true));
    CollectFreeGaps(records, gaps);
    PartitionMoveList moves;
    ConvertPartitionRecord failed;
    ASSERT_TRUE(PlanMbrLayout(Input(), gaps, layout, moves, failed));
    EXPECT_FALSE(moves.empty());
}

TEST(ConvertPlan, TypeBytes) {
    GPT_GUID linux{};
    GPT_SetPartitionTypeGUIDFromType(&linux, GPT_PARTITION_LINUX_DATA);
    struct Case {
        int fs;
        bool hidden;
        bool linuxGuid;
        uint8_t type;
    };
    const Case cases[] = {
        {1, false, false, 0x01},
        {10, false, false, 0x01},
        {2, false, false, 0x0E},
        {3, false, false, 0x0C},
        {15, false, false, 0x0C},
        {4, false, false, 0x07},
        {17, false, false, 0x07},
        {22, false, false, 0x83},
        {9, false, false, 0x82},
        {4, true, false, 0x17},
        {5, true, false, 0x93},
        // Never the protective type: unformatted and unknown codes become plain data, or
        // Linux data when the old GPT type said so.
        {7, false, false, 0x07},
        {0, false, false, 0x07},
        {23, false, false, 0x07},
        {7, false, true, 0x83},
        {8, false, true, 0x83},
        {255, false, true, 0x83},
        {255, false, false, 0x01},
    };
    for (const Case& c : cases) {
        ConvertPartitionRecord r = Part(kMiB, kMiB, c.fs);
        r.hidden = c.hidden;
        // Without this the record keeps its default old type, so the same code can be tried with
        // and without the Linux GUID: 255 gives 0x83 with it and 0x01 without.
        if (c.linuxGuid) r.oldTypeGuid = linux;
        EXPECT_EQ(MbrTypeForRecord(r), c.type) << "fs " << c.fs;
    }
    EXPECT_TRUE(IsHiddenPartitionType(0x17));
    // 0x93 is what a hidden record of code 5 gets above, yet this test does not count it as
    // hidden. Hiding sets bit 0x10 on 0x07 to give 0x17, and unhiding clears it from 0x1C; the
    // extended type 0x05 passes through unchanged.
    EXPECT_FALSE(IsHiddenPartitionType(0x93));
    EXPECT_EQ(ToggleHiddenPartitionType(false, 0x1C), 0x0C);
    EXPECT_EQ(ToggleHiddenPartitionType(true, 0x05), 0x05);
}

TEST(ConvertPlan, GptUsableAreaProtectsTheTablesAndTheFileSystem) {
    const int64_t disk = 1024 * kMiB;
    struct Case {
        const char* name;
        ConvertPartitionRecord record;
        bool ok;
    };
    // Runs to the disk's last byte, where the backup GPT must go. The variant whose file system
    // stops 1 MiB early passes, as that tail holds the 33 backup sectors (16896 bytes); a file
    // system filling the partition is refused, as is one whose size was left at its default.
    ConvertPartitionRecord toEnd = Part(kMiB, disk - kMiB);
    ConvertPartitionRecord toEndSmallFs = toEnd;
    toEndSmallFs.fileSystemSize = toEnd.length - kMiB;
    ConvertPartitionRecord toEndFullFs = toEnd;
    toEndFullFs.fileSystemSize = toEnd.length;
    const Case cases[] = {
        {"inside", Part(kMiB, disk - 2 * kMiB), true},
        {"starts in the entry array", Part(33 * kSector, kMiB), false},
        {"starts at first usable", Part(34 * kSector, kMiB), true},
        {"reaches the last sector", toEnd, false},
        {"file system ends early", toEndSmallFs, true},
        {"file system fills it", toEndFullFs, false},
    };
    for (const Case& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(CheckGptUsableRange({c.record}, disk, 512, code), c.ok) << c.name;
        EXPECT_EQ(code, c.ok ? 0u : uint32_t(CONVERT_ERR_PARTITIONS)) << c.name;
    }
}

TEST(ConvertPlan, UnconvertiblePartitionText) {
    ConvertPartitionRecord r = Part(kMiB, 1024 * kMiB, 4);
    r.driveLetter = 'D';
    // The text is compared whole, which fixes the size format too: 1024 MiB reads as 1.00 GB,
    // while the 300 MiB below reads as 300 MB without decimals. A record without a letter shows an
    // asterisk.
    EXPECT_EQ(CMbrGptConverter::ReportUnconvertiblePartition(r),
              "Unable to perform conversion. Please resize the partition (Letter:D; File system:NTFS; Size:1.00 GB) "
              "manually and retry.");
    // Codes without a name in the text's own table get the name the disk list gives them.
    const struct {
        int code;
        const char* name;
    } unnamed[] = {{7, "Unformatted"}, {22, "EXT4"}, {13, "ReFS"}, {23, "Other"}};
    for (const auto& c : unnamed) {
        ConvertPartitionRecord other = Part(kMiB, 300 * kMiB, c.code);
        EXPECT_EQ(CMbrGptConverter::ReportUnconvertiblePartition(other),
                  std::string("Unable to perform conversion. Please resize the partition (Letter:*; File system:") +
                      c.name + "; Size:300 MB) manually and retry.");
    }
}
