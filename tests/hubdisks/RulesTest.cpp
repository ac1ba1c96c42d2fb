// Size and cluster rules at their boundaries, the FAT library's default cluster sizes,
// file-system code tables, geometry arithmetic, size texts and double comparison.
#include <gtest/gtest.h>

#include <FatTools.h>

#include "CUIPublic.h"
#include "DiskGeometry.h"
#include "FakeModel.h"

namespace {

// The cast comes before the shift because shifting a 32-bit int by 40 would be undefined.
constexpr int64_t TiB = int64_t(1) << 40;
constexpr int64_t MiB = int64_t(1) << 20;

TEST(ClusterRules, NtfsLimitsAtTheirBoundaries) {
    // 2 TiB is 2^32 clusters of 512 bytes, so one byte less still fits that size and exactly 2 TiB
    // needs 1024.
    EXPECT_EQ(CUIPublic::NtfsMinClusterForSize(2 * TiB - 1), 512u);
    EXPECT_EQ(CUIPublic::NtfsMinClusterForSize(2 * TiB), 1024u);
    EXPECT_EQ(CUIPublic::NtfsMinClusterForSize(300 * TiB), 65536u);
    // 2^32 clusters of 4096 bytes make 16 TiB, and 262144 bytes are 64 clusters held back.
    EXPECT_EQ(CUIPublic::NtfsMaxSizeForCluster(4096), 16 * TiB - 262144);
    EXPECT_EQ(CUIPublic::NtfsMaxSizeForCluster(511), 0);
    // 2^32 clusters of 128 KiB would be 512 TiB, so the 256 TiB cap applies here, again less 64
    // clusters.
    EXPECT_EQ(CUIPublic::NtfsMaxSizeForCluster(131072), 256 * TiB - 64 * 131072);
    EXPECT_EQ(CUIPublic::NtfsMaxVolumeBytes(), 256 * TiB);
}

// Results are powers of two capped at 128, so 200 gives 128 in both directions. Zero differs: up
// gives 1, a usable cluster, while down stays 0.
TEST(ClusterRules, RoundingOfClusterSectors) {
    struct Case {
        unsigned in, up, down;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {3, 4, 2}, {128, 128, 128}, {200, 128, 128}, {500, 128, 128}};
    for (const Case& c : cases) {
        EXPECT_EQ(CUIPublic::RoundUpClusterSectors(c.in), c.up) << c.in;
        EXPECT_EQ(CUIPublic::RoundDownClusterSectors(c.in), c.down) << c.in;
    }
}

TEST(ClusterRules, ExtLimits) {
    int64_t out = -1;
    CUIPublic::GetExtSizeLimit(4096, out, true);
    // The flag alone separates this limit from the next one, as both calls use 4096-byte blocks.
    EXPECT_EQ(out, 2 * TiB);
    CUIPublic::GetExtSizeLimit(4096, out, false);
    EXPECT_EQ(out, 16 * TiB - MiB);
    CUIPublic::GetExtSizeLimit(1024, out, true);
    EXPECT_EQ(out, 1825361100800);
    CUIPublic::GetExtSizeLimit(8192, out, false);
    EXPECT_EQ(out, 0);
    CUIPublic::GetExt4SizeLimit(4096, out, true);
    EXPECT_EQ(out, 2 * TiB);
    CUIPublic::GetExt4SizeLimit(0, out, false);  // no block size: no limit, no division by zero
    EXPECT_EQ(out, 0);
}

TEST(ClusterRules, FatClusterRangesPerType) {
    fake::Model model;
    fake::Disk* disk = model.AddDisk(0, 4, 1 << 24);
    fake::Partition* p = disk->Add(2048, 1000);
    unsigned lo = 0, hi = 0;
    CUIPublic::GetFatClusterRange(p, 1, lo, hi);
    // Only the lower bound is raised, so the pair comes back as 2 and 1. A caller must not assume
    // that lo is at most hi.
    EXPECT_EQ(lo, 2u);  // raised for FAT12
    EXPECT_EQ(hi, 1u);
    // 77 is a marker: finding it again proves that the call left its outputs alone.
    lo = hi = 77;
    CUIPublic::GetFatClusterRange(p, 4, lo, hi);  // not a FAT type: nothing written
    EXPECT_EQ(lo, 77u);
    p->Hide<IPartitionEntry>();
    CUIPublic::GetFatClusterRange(p, 1, lo, hi);
    EXPECT_EQ(lo, 77u);

    // 1 GiB of 512-byte sectors as FAT16 and FAT32; 4096-byte sectors give the same bytes.
    CUIPublic::GetFatClusterRangeForSize(2097152, 2, lo, hi, 512);
    // 64 sectors per cluster split the 2097152 sectors into 32768 clusters. With 32 there would be
    // 65536, more than the 65524 FAT16 can hold.
    EXPECT_EQ(lo, 64u);
    EXPECT_EQ(hi, 128u);
    CUIPublic::GetFatClusterRangeForSize(2097152, 3, lo, hi, 512);
    EXPECT_EQ(lo, 1u);
    // 32 sectors per cluster give 65536 clusters, while 64 would give 32768, too few for FAT32.
    EXPECT_EQ(hi, 32u);
    CUIPublic::GetFatClusterRangeForSize(262144, 3, lo, hi, 4096);
    EXPECT_EQ(lo, 1u);
    // Four sectors of 4096 bytes are the same 16 KiB as 32 of 512. The lower bound stays one
    // sector, which is now 4096 bytes.
    EXPECT_EQ(hi, 4u);
}

// Neighbouring rows step over a boundary by one sector: 32680 sectors still get 2 per cluster,
// 32681 get 4. A result of 0 means that no cluster size fits, be it for the volume size, the
// sector size or the type.
TEST(FatTools, DefaultClusterSizesAtTypeBoundaries) {
    struct Case {
        uint64_t sectors;
        int type;
        uint32_t bps;
        uint32_t spc;
    } cases[] = {
        {8400, 2, 512, 0},  // too small for FAT16
        {8401, 2, 512, 2},      {32680, 2, 512, 2},  {32681, 2, 512, 4},
        {4193599, 2, 512, 64},                       // 65524 clusters of 32 KiB
        {4193600, 2, 512, 128},                      // one cluster more than FAT16 holds: 64 KiB clusters
        {8387072, 2, 512, 128},                      // the largest FAT16 volume, 64 KiB clusters
        {8387073, 2, 512, 0},   {66600, 3, 512, 0},  // too small for FAT32
        {66601, 3, 512, 1},     {532481, 3, 512, 8}, {67108864, 3, 512, 32},
        {67108865, 3, 512, 64}, {66601, 3, 4096, 1},  // 260 MiB of 4 KiB sectors: one sector per cluster
        {1000, 1, 512, 1},      {20000, 1, 512, 8},  {1000, 1, 520, 0},  // not a supported sector size
        {1000, 5, 512, 0},
    };
    for (const Case& c : cases) {
        uint32_t spc = GetFileSystemDefaultClusterSizeNotChangeFileSystemType(c.sectors, c.type, c.bps);
        EXPECT_EQ(spc, c.spc) << c.sectors << " sectors, type " << c.type << ", " << c.bps << " bytes";
    }
}

// The file system code is input and output: when the volume is too small for the requested FAT
// type, the call writes the smaller type back into the record.
TEST(ClusterRules, DefaultClusterSizeStepsDownTheFatType) {
    DevicePartitionDescription d;
    CUIPublic::ResetPartitionRecord(d);
    d.fileSystem = 3;
    d.startSector = 2048;
    d.endSector = 2048 + 20000 - 1;  // too small for FAT32, fine for FAT16
    CUIPublic::ComputeDefaultClusterSize(d, 0);
    // endSector is inclusive, so the volume has 20000 sectors. Two per cluster give about 10000
    // clusters, too many for FAT12 and well within FAT16.
    EXPECT_EQ(d.fileSystem, 2);
    EXPECT_EQ(d.sectorsPerCluster, 2);
    EXPECT_EQ(d.bytesPerSector, 512);

    // The first call changed the code to 2, so it has to be set back to FAT32 to test the longer
    // step down.
    d.fileSystem = 3;
    d.endSector = 2048 + 5000 - 1;  // only FAT12 can hold it
    CUIPublic::ComputeDefaultClusterSize(d, 0);
    EXPECT_EQ(d.fileSystem, 1);
    // One sector per cluster would leave nearly 5000 clusters, above the 4084 of FAT12, so two are
    // needed.
    EXPECT_EQ(d.sectorsPerCluster, 2);

    // The request is in bytes and the result in sectors: 4096 / 512 = 8 and 65536 / 512 = 128. A
    // request of 0 picks the default of the file system, and code 7 gives 0 even with a request.
    struct Case {
        int code;
        unsigned requested;
        int spc;
    } others[] = {{4, 4096, 8}, {22, 65536, 128}, {13, 0, 128}, {5, 0, 8}, {7, 4096, 0}};
    for (const Case& c : others) {
        d.fileSystem = c.code;
        CUIPublic::ComputeDefaultClusterSize(d, c.requested);
        EXPECT_EQ(d.sectorsPerCluster, c.spc) << c.code;
    }
}

TEST(Codes, FileSystemNamesAndClasses) {
    fake::Model model;
    fake::Disk* disk = model.AddDisk(0, 4, 1 << 24);
    fake::Partition* ntfsType = disk->Add(2048, 100, 0x07);
    fake::Partition* linuxType = disk->Add(4096, 100, 0x83);
    // Code 255 names no file system by itself, so the partition type decides: 0x07 reads as
    // "Unformatted" and 0x83 as "Other".
    EXPECT_STREQ(CUIPublic::FileSystemName(255, ntfsType), "Unformatted");
    EXPECT_STREQ(CUIPublic::FileSystemName(255, linuxType), "Other");
    EXPECT_STREQ(CUIPublic::FileSystemName(0, nullptr), "Unformatted");
    EXPECT_STREQ(CUIPublic::FileSystemName(23, nullptr), "Unformatted");
    EXPECT_STREQ(CUIPublic::FileSystemName(22, nullptr), "EXT4");
    // The lookup ignores case and is not the full inverse of FileSystemName: code 22 is named
    // "EXT4", yet "EXT4" gives 255, the answer for names without an index and for null.
    EXPECT_EQ(CUIPublic::FileSystemIndex("other"), 8);
    EXPECT_EQ(CUIPublic::FileSystemIndex("Unformatted"), 255);
    EXPECT_EQ(CUIPublic::FileSystemIndex("EXT4"), 255);
    EXPECT_EQ(CUIPublic::FileSystemIndex("ntfs"), 4);
    EXPECT_EQ(CUIPublic::FileSystemIndex(nullptr), 255);
    // Either reason is enough: an unknown file system (255), or the flag, which forces a full copy
    // even for NTFS (4).
    EXPECT_TRUE(CUIPublic::MustCopyAllSectors(255, false));
    EXPECT_FALSE(CUIPublic::MustCopyAllSectors(16, false));
    EXPECT_TRUE(CUIPublic::MustCopyAllSectors(4, true));
    EXPECT_TRUE(CUIPublic::IsHiddenPartitionType(0x92));
    EXPECT_FALSE(CUIPublic::IsHiddenPartitionType(0x07));

    // BitLocker unlocked codes of a boot or system partition count as their plain codes.
    int code = 16;
    // The partition is neither boot nor system yet, so the code stays 16. The same call after
    // setting boot turns it into 4.
    CUIPublic::NormalizeBitLockerCode(code, ntfsType);
    EXPECT_EQ(code, 16);
    ntfsType->boot = true;
    CUIPublic::NormalizeBitLockerCode(code, ntfsType);
    EXPECT_EQ(code, 4);
    ntfsType->fileSystem = 14;
    // The boot flag set above is still in force when the class of code 14 is asked for.
    EXPECT_EQ(CUIPublic::GetFileSystemClass(ntfsType), 0);
    ntfsType->Hide<IFileSystemPartition>();
    EXPECT_EQ(CUIPublic::GetFileSystemClass(ntfsType), 2);
}

// With 255 heads and 63 sectors per track a cylinder has 16065 sectors. Sectors count from 1, so
// LBA 62 is sector 63 of the first track and LBA 63 is sector 1 of the next head.
TEST(Geometry, ChsAndLbaBothWays) {
    struct Case {
        int64_t lba, c;
        int32_t h, s;
    } cases[] = {{0, 0, 0, 1}, {62, 0, 0, 63}, {63, 0, 1, 1}, {16065, 1, 0, 1}};
    for (const Case& k : cases) {
        int64_t c = -1, lba = -1;
        int32_t h = -1, s = -1;
        LbaToChs(255, 63, k.lba, c, h, s);
        EXPECT_EQ(c, k.c);
        EXPECT_EQ(h, k.h);
        EXPECT_EQ(s, k.s);
        // Converts back from the table's values and not from the computed ones, so that errors in
        // the two directions cannot cancel out.
        ChsToLba(255, 63, k.c, k.h, k.s, lba);
        EXPECT_EQ(lba, k.lba);
    }
    int64_t c = 9;
    int32_t h = 9, s = 9;
    LbaToChs(0, 63, 100, c, h, s);
    // A geometry without heads must not lead to a division by zero: the outputs, set to 9 before,
    // come back as 0.
    EXPECT_EQ(c + h + s, 0);
}

TEST(Texts, SizeTextsAndDoubleComparison) {
    EXPECT_EQ(CUIPublic::FormatSizeStd(1023), "1023 Bytes");
    EXPECT_EQ(CUIPublic::FormatSizeStd(1024), "1.00 KB");
    EXPECT_EQ(CUIPublic::FormatSizeStd(1048576), "1.00 MB");
    EXPECT_EQ(CUIPublic::FormatSizeStd(TiB), "1.00 TB");
    EXPECT_TRUE(CUIPublic::IsAtLeast8MiB(8388608));
    EXPECT_FALSE(CUIPublic::IsAtLeast8MiB(8388607));
    // Differences up to about 0.000001 count as equal. Below, 0.0000009 is still equal and
    // 0.0000015 is not.
    EXPECT_EQ(CUIPublic::CompareDoubles(0.0000005, -0.0000005), 0);
    EXPECT_EQ(CUIPublic::CompareDoubles(1, -1), 1);
    EXPECT_EQ(CUIPublic::CompareDoubles(0, 2), -1);
    EXPECT_EQ(CUIPublic::CompareDoubles(0.9000009, 0.9), 0);
    EXPECT_EQ(CUIPublic::CompareDoubles(0.9000015, 0.9), 1);
}

}  // namespace
