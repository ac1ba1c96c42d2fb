// Partition size limits at their boundaries: FAT12/FAT16/FAT32 by sector size and disk
// kind, NTFS with its margin, exFAT and unknown codes, ReFS, clamping and the MBR limit.
#include <gtest/gtest.h>

#include "CUIPublic.h"
#include "FakeModel.h"
#include "SizeRules.h"

namespace {

constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = MiB * 1024;

// Gives a record with type 0x07 and no item, size or used space set, so tests of rules that depend
// on those fill them in afterwards.
PartInfo Info(int code, unsigned sectorSize = 512, bool dynamic = false) {
    PartInfo info;
    info.fileSystem = code;
    info.sectorSize = static_cast<uint16_t>(sectorSize);
    info.dynamic = dynamic;
    info.partitionType = 0x07;
    return info;
}

struct Range {
    int64_t min = 0, max = 0;
    bool ok = false;
};

// The code is passed again because GetSizeRange goes by its own argument, which may differ from
// the record's code.
Range Of(const PartInfo& info, bool newPartition = false) {
    CVerifyPartitionSize verify(info, newPartition);
    Range r;
    r.ok = verify.GetSizeRange(r.min, r.max, info.fileSystem);
    return r;
}

// With 4096-byte sectors the minimum grows eightfold, from 16 to 128 MiB for FAT16, but the FAT16
// maximum only fourfold. Both basic-disk FAT32 maxima are 0xFFFFFF7F sectors. On a dynamic disk an
// existing FAT32 volume keeps that maximum, while a new one stops at 32 GiB.
TEST(SizeRules, FatRangesBySectorSizeAndDiskKind) {
    struct Case {
        int code;
        unsigned s;
        bool dynamic, isNew;
        int64_t min, max;
    } cases[] = {
        {1, 512, false, false, 8 * MiB, 16515072},
        {2, 512, false, false, 16 * MiB, 4294107136},
        {2, 4096, false, false, 8 * 16 * MiB, 17176428544},
        {2, 512, true, false, 16 * MiB, 4293918720},
        {3, 512, false, false, 0x2200000, 2199023189504},
        {3, 512, true, false, 0x2400000, 2199023189504},
        {3, 512, true, true, 0x2400000, 32 * GiB},
        {3, 4096, false, false, 8 * 0x2200000LL, 4096 * 0xFFFFFF7FLL},
    };
    for (const Case& c : cases) {
        Range r = Of(Info(c.code, c.s, c.dynamic), c.isNew);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.min, c.min) << c.code << "/" << c.s;
        EXPECT_EQ(r.max, c.max) << c.code << "/" << c.s;
    }
}

TEST(SizeRules, NtfsMinimumKeepsAMarginOverTheUsedSpace) {
    fake::Model model;
    fake::Disk* disk = model.AddDisk(0, 4, int64_t(100) * GiB / 512);
    fake::Partition* p = disk->Add(2048, 20 * GiB / 512);
    p->fileSystem = 4;
    // Eight sectors of 512 bytes are the 4 KiB clusters on which the expected maximum rests. The
    // record below repeats the value.
    p->spc = 8;
    PartInfo info = Info(4);
    info.item = p;
    info.size = 20 * GiB;
    info.used = 10 * GiB;
    info.sectorsPerCluster = 8;
    Range r = Of(info);
    EXPECT_TRUE(r.ok);
    // The margin is half a GiB over the 10 GiB in use.
    EXPECT_EQ(r.min, 10 * GiB + GiB / 2);
    EXPECT_EQ(r.max, 16 * (int64_t(1) << 40) - 262144);  // 4 KiB clusters

    // Nearly full: the minimum stops at the partition's size.
    info.used = 19 * GiB + 900 * MiB;
    r = Of(info);
    // With half a GiB added the minimum would be about 20.4 GiB, more than the partition itself.
    EXPECT_EQ(r.min, 20 * GiB);
}

// The call returns false but still writes both outputs, so the limits alone do not tell a caller
// that no real range exists.
TEST(SizeRules, ExFatAndUnknownCodesSettleOnTheUsedSize) {
    for (int code : {7, 18, 19, 0, 23}) {
        PartInfo info = Info(code);
        info.used = 300 * MiB;
        info.size = GiB;
        Range r = Of(info);
        EXPECT_FALSE(r.ok) << code;
        EXPECT_EQ(r.min, 300 * MiB) << code;
        EXPECT_EQ(r.max, 300 * MiB) << code;
    }
}

TEST(SizeRules, ExistingRefsCannotShrink) {
    fake::Model model;
    fake::Disk* disk = model.AddDisk(0, 2, int64_t(100) * GiB / 512);
    fake::Partition* p = disk->Add(2048, 4 * GiB / 512, 0xEE);
    PartInfo info = Info(13);
    info.item = p;
    info.size = 4 * GiB;
    info.used = GiB;
    Range existing = Of(info, false);
    // Only 1 GiB is used, yet the minimum is the whole 4 GiB. The same record checked as a new
    // partition gets a lower one.
    EXPECT_EQ(existing.min, 4 * GiB);
    EXPECT_TRUE(existing.ok);  // it may still grow
    Range fresh = Of(info, true);
    EXPECT_LT(fresh.min, 4 * GiB);
}

TEST(SizeRules, ClampAndMbrLimit) {
    PartInfo info = Info(3);
    CVerifyPartitionSize verify(info, false);
    int64_t inside = 10 * GiB;
    // ClampSize returns true only if it had to change the size, and it changes the argument in
    // place.
    EXPECT_FALSE(verify.ClampSize(inside));
    EXPECT_EQ(inside, 10 * GiB);
    int64_t below = MiB;
    EXPECT_TRUE(verify.ClampSize(below));
    EXPECT_EQ(below, 0x2200000);
    int64_t above = int64_t(4) << 40;
    EXPECT_TRUE(verify.ClampSize(above));
    EXPECT_EQ(above, 2199023189504);

    // A new small FAT partition clamps between the FAT12 minimum and the FAT16 maximum.
    CVerifyPartitionSize small(Info(2), true);
    int64_t tiny = 0;
    EXPECT_TRUE(small.ClampSize(tiny));
    // The record asks for FAT16, whose own minimum is 16 MiB, but the lower FAT12 minimum counts
    // for a new partition.
    EXPECT_EQ(tiny, 8 * MiB);

    // With default flags the MBR limit never applies.
    fake::Model model;
    fake::Disk* mbr = model.AddDisk(0, 4, int64_t(3) << 32);
    fake::Partition* p = mbr->Add(int64_t(4) << 30, 2048);
    PartInfo late = Info(4);
    late.item = p;
    // 4 << 30 is sector 2^32, the first one a 32-bit MBR sector number cannot reach. In bytes it
    // is 2 TiB.
    late.startSector = int64_t(4) << 30;
    CVerifyPartitionSize limited(late, false);
    int64_t lo = 0, hi = 0;
    limited.GetSizeRange(lo, hi, 255);
    EXPECT_EQ(hi, int64_t(64) << 40);
    limited.SetApplyMbrLimit(true);
    // Clears the results of the first call, so that the next check sees only what the limited call
    // wrote.
    lo = hi = 0;
    limited.GetSizeRange(lo, hi, 255);
    // 0x20000000000 is 2 TiB, and the partition starts exactly there, so the difference is 0 and
    // no room is left.
    EXPECT_LE(hi, 0x20000000000LL - (int64_t(4) << 30) * 512);
}

TEST(SizeRules, UsableUnallocatedSpaceBeyondTheFirstMiB) {
    PartInfo free = Info(0);
    free.partitionType = 0;
    free.tablePosition = 0;
    // 18432 sectors of 512 bytes are 9 MiB. Without the first MiB that leaves 8 MiB, and one
    // sector less is not enough.
    free.lastSector = 18432;
    EXPECT_TRUE(IsUsableUnallocatedSpace(free));
    free.lastSector = 18431;
    EXPECT_FALSE(IsUsableUnallocatedSpace(free));
}

}  // namespace
