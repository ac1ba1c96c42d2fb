// The device-model predicates over an in-memory model: one table per family, the
// Boot/System naming pinned, and models that lack facets.
#include <gtest/gtest.h>

#include <cstring>

#include "CUIPublic.h"
#include "FakeModel.h"

namespace {

using fake::Disk;
using fake::Model;
using fake::Partition;

// The two dynamic styles are not treated alike: style 3 still counts as GPT, but style 5 does not
// count as MBR. Code that must cover dynamic MBR disks can't rely on IsMbrDisk alone.
TEST(Predicates, DiskStyleTable) {
    struct Case {
        int style;
        bool gpt, mbr;
        const char* name;
        const char* nameDynamic;
    } cases[] = {{2, true, false, "GPT", "GPT"},
                 {3, true, false, "GPT", "Dynamic GPT"},
                 {4, false, true, "MBR", "MBR"},
                 {5, false, false, "MBR", "Dynamic MBR"},
                 {8, false, false, "Supper Floppy", "Supper Floppy"},
                 {0, false, false, "Unknown", "Unknown"}};
    for (const Case& c : cases) {
        Model model;
        Disk* disk = model.AddDisk(0, c.style, 1 << 20);
        Partition* p = disk->Add(2048, 4096);
        // Asked through a partition, while the next line asks through the disk, so the style is
        // also found from an item on the disk.
        EXPECT_EQ(CUIPublic::IsGptDisk(p), c.gpt) << c.style;
        EXPECT_EQ(CUIPublic::IsMbrDisk(disk), c.mbr) << c.style;
        EXPECT_EQ(CUIPublic::GetDiskStyleName(disk, false), c.name) << c.style;
        EXPECT_EQ(CUIPublic::GetDiskStyleName(disk, true), c.nameDynamic) << c.style;
    }
    Model model;
    Disk* disk = model.AddDisk(0, 2, 1 << 20);
    // A disk that can't tell its style is neither an error nor a guess: the GPT test says false
    // and the name is Unknown, even when the dynamic name is asked for.
    disk->Hide<IDiskDeviceType>();
    EXPECT_FALSE(CUIPublic::IsGptDisk(disk));
    EXPECT_EQ(CUIPublic::GetDiskStyleName(disk, true), "Unknown");
    EXPECT_FALSE(CUIPublic::IsGptDisk(nullptr));
}

TEST(Predicates, SizesUseTheDisksSectorSize) {
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1000, 4096);
    Partition* p = disk->Add(256, 100);
    EXPECT_EQ(CUIPublic::GetDiskSizeBytes(disk), 4096000);
    // An item of the wrong kind gives 0. The size of the disk is not looked up from its partition,
    // nor the other way round.
    EXPECT_EQ(CUIPublic::GetDiskSizeBytes(p), 0);
    EXPECT_EQ(CUIPublic::GetPartitionSizeBytes(p), 409600);
    EXPECT_EQ(CUIPublic::GetPartitionSizeBytes(disk), 0);
    disk->sectorSize = 0;  // unknown reads as 512
    // 100 sectors at the fallback of 512 bytes give 51200, where 4096-byte sectors gave 409600
    // above.
    EXPECT_EQ(CUIPublic::GetPartitionSizeBytes(p), 51200);
    disk->sectorSize = 8192;
    EXPECT_TRUE(CUIPublic::IsDiskUnsupportedForSystem(disk));
    disk->Hide<IDiskEntry>();
    // Without the disk entry facet the answer is false as well, so false does not prove that the
    // sector size was read and accepted.
    EXPECT_FALSE(CUIPublic::IsDiskUnsupportedForSystem(disk));
}

// Boot in a name stands for IsSystem, System for IsBoot.
TEST(Predicates, BootAndSystemFlagsTable) {
    // The first four members are the flags put on the two partitions, the last five the expected
    // answers. In the fourth row the first partition has system and the second has boot, so the
    // disk has both although neither partition does.
    struct Case {
        bool systemFirst, bootFirst, systemSecond, bootSecond;
        bool hasBoot, hasSystem, hasBoth, bootWithoutSystem, none;
    } cases[] = {
        {false, false, false, false, false, false, false, false, true},
        {true, false, false, false, true, false, false, true, false},   // boot manager only
        {false, true, false, false, false, true, false, false, false},  // Windows only
        {true, false, false, true, true, true, true, false, false},     // separate partitions
        {true, true, false, false, true, true, true, false, false},     // both on one partition
    };
    for (const Case& c : cases) {
        Model model;
        Disk* disk = model.AddDisk(0, 4, 1 << 22);
        Partition* a = disk->Add(2048, 4096);
        // A free item between the two makes the search pass over it to reach the second partition.
        disk->Add(6144, 1024, 0);
        Partition* b = disk->Add(8192, 4096);
        a->system = c.systemFirst;
        a->boot = c.bootFirst;
        b->system = c.systemSecond;
        b->boot = c.bootSecond;
        EXPECT_EQ(CUIPublic::DiskHasBootPartition(b), c.hasBoot);
        EXPECT_EQ(CUIPublic::DiskHasSystemPartition(disk), c.hasSystem);
        EXPECT_EQ(CUIPublic::DiskHasBootAndSystemPartitions(disk), c.hasBoth);
        EXPECT_EQ(CUIPublic::DiskHasBootWithoutSystemPartition(disk), c.bootWithoutSystem);
        EXPECT_EQ(CUIPublic::DiskHasNoBootOrSystemPartition(disk), c.none);
        // With the partition manager present this is the exact opposite of the line above. The
        // free space test below shows that this stops being so once that facet is hidden.
        EXPECT_EQ(CUIPublic::DiskHasBootOrSystemPartition(disk), !c.none);
        EXPECT_EQ(CUIPublic::FindBootPartitionOnDisk(disk) != nullptr, c.hasBoot);
        EXPECT_EQ(CUIPublic::FindSystemPartitionOnDisk(disk) != nullptr, c.hasSystem);
    }
}

TEST(Predicates, FreeSpaceOfTheWindowsPartition) {
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    Partition* windows = disk->Add(2048, 10000);
    windows->boot = true;
    windows->used = 4000;
    // No amount of free space can be -1, so the value shows whether the call wrote to it. Here it
    // does: 10000 - 4000 = 6000 sectors of 512 bytes.
    int64_t freeBytes = -1;
    EXPECT_TRUE(CUIPublic::DiskHasBootOrSystemPartition(disk, &freeBytes));
    EXPECT_EQ(freeBytes, 6000 * 512);
    windows->system = true;  // both flags: only the boot manager is seen, free space untouched
    // Set again because the first call left 3072000 here. A true result doesn't promise that the
    // amount was written, so callers need a starting value of their own.
    freeBytes = -1;
    EXPECT_TRUE(CUIPublic::DiskHasBootOrSystemPartition(disk, &freeBytes));
    EXPECT_EQ(freeBytes, -1);
    disk->Hide<IPartitionManager>();
    EXPECT_FALSE(CUIPublic::DiskHasBootOrSystemPartition(disk));
    // Both opposite questions get false when the partitions can't be listed, so false from one
    // must not be read as true for the other.
    EXPECT_FALSE(CUIPublic::DiskHasNoBootOrSystemPartition(disk));
}

TEST(Predicates, GptCriticalPartitions) {
    Model model;
    Disk* gpt = model.AddDisk(0, 2, 1 << 22);
    Partition* esp = gpt->Add(2048, 1000, 0xEE);
    esp->gptKind = 1;
    Partition* data = gpt->Add(4096, 1000, 0xEE);
    Partition* recovery = gpt->Add(8192, 1000, 0xEE);
    recovery->gptKind = 6;
    EXPECT_TRUE(CUIPublic::IsGptSystemCritical(esp));
    EXPECT_FALSE(CUIPublic::IsGptSystemCritical(data));
    data->boot = true;
    EXPECT_TRUE(CUIPublic::IsGptSystemCritical(data));
    EXPECT_TRUE(CUIPublic::IsSystemPartitionOnBasicGpt(data));
    EXPECT_TRUE(CUIPublic::IsRecoveryPartition(recovery));
    EXPECT_FALSE(CUIPublic::IsRecoveryPartition(data));
    // On style 3 the partition kind no longer makes esp critical, but the boot flag still does for
    // data. On style 4 below even the boot flag is not enough.
    gpt->style = 3;
    EXPECT_FALSE(CUIPublic::IsGptSystemCritical(esp));
    EXPECT_TRUE(CUIPublic::IsGptSystemCritical(data));
    gpt->style = 4;
    EXPECT_FALSE(CUIPublic::IsGptSystemCritical(data));
}

TEST(Predicates, PositionsOnAnMbrDiskWithLogicalPartitions) {
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    Partition* p1 = disk->Add(2048, 2048);
    Partition* gap = disk->Add(4096, 2048, 0);
    // The gap is free space marked as not primary, as it would be inside an extended partition.
    gap->primary = false;
    Partition* l1 = disk->Add(8192, 2048);
    l1->primary = false;
    Partition* l2 = disk->Add(12288, 2048);
    l2->primary = false;
    Partition* p2 = disk->Add(16384, 2048);

    // Indexes count from zero, and true leaves free items out: p1 is 0 and l1 is 1. With false the
    // gap takes 1 and l1 moves to 2.
    EXPECT_EQ(CUIPublic::GetPartitionIndex(l1, true), 1);
    EXPECT_EQ(CUIPublic::GetPartitionIndex(l1, false), 2);
    EXPECT_EQ(CUIPublic::CountAllocatedPartitions(disk), 4);
    // Four partitions are allocated, but two of them are logical and take no primary slot.
    EXPECT_FALSE(CUIPublic::IsPrimaryTableFull(disk));
    // l1 is the first allocated logical partition, yet the answer is false. In front of it stand
    // an allocated primary and a logical gap; on the next disk, where only a primary free item
    // comes first, the answer is true.
    EXPECT_FALSE(CUIPublic::IsFirstLogicalPartition(l1));
    EXPECT_FALSE(CUIPublic::IsFirstLogicalPartition(p1));
    EXPECT_TRUE(CUIPublic::IsLeadingPartitionOfItsKind(p1));
    EXPECT_FALSE(CUIPublic::IsLeadingPartitionOfItsKind(p2));
    EXPECT_FALSE(CUIPublic::IsLeadingPartitionOfItsKind(l1));  // a primary precedes it

    Model other;
    Disk* d = other.AddDisk(1, 4, 1 << 22);
    Partition* freeFirst = d->Add(2048, 2048, 0);
    (void)freeFirst;
    Partition* logical = d->Add(4096, 2048);
    logical->primary = false;
    EXPECT_TRUE(CUIPublic::IsFirstLogicalPartition(logical));
    EXPECT_TRUE(CUIPublic::IsLeadingPartitionOfItsKind(logical));

    Model full;
    Disk* f = full.AddDisk(2, 4, 1 << 22);
    // Four primaries back to back, at 2048, 6144, 10240 and 14336, use up the four entries of an
    // MBR table.
    for (int i = 0; i < 4; ++i) f->Add(2048 + i * 4096, 4096);
    EXPECT_TRUE(CUIPublic::IsPrimaryTableFull(f));
}

TEST(Predicates, FindingItemsByLocationNumberAndSignature) {
    Model model;
    Disk* d0 = model.AddDisk(0, 4, 1 << 22, 4096);
    Disk* d1 = model.AddDisk(1, 2, 1 << 22);
    Partition* p = d1->Add(2048, 4096, 0xEE);
    d0->Add(256, 512);
    // Offset and length are in bytes. 2048 * 512 and 256 * 4096 are both 1048576, so partitions on
    // both disks begin at the same byte and only the disk number tells them apart.
    EXPECT_EQ(CUIPublic::FindPartitionByLocation(&model, 1, 2048 * 512, 4096 * 512, true), fake::Item(p));
    EXPECT_EQ(CUIPublic::FindPartitionByLocation(&model, 1, 2048 * 512, 1, true), nullptr);  // length differs
    EXPECT_EQ(CUIPublic::FindPartitionByLocation(&model, 1, 2048 * 512, 1, false), fake::Item(p));
    // The last argument switches the length check: with false, a length of 0 still finds the
    // partition.
    EXPECT_NE(CUIPublic::FindPartitionByLocation(&model, 0, 256 * 4096, 0, false), nullptr);
    EXPECT_EQ(CUIPublic::FindPartitionByLocation(&model, 7, 0, 0, false), nullptr);
    EXPECT_EQ(CUIPublic::FindDiskByNumber(1, &model), fake::Item(d1));
    EXPECT_EQ(CUIPublic::FindDiskByNumber(-1, &model), nullptr);
    EXPECT_EQ(CUIPublic::GetDiskNumberByDeviceName(p), 1);
    EXPECT_EQ(CUIPublic::FindPartitionByLocation(nullptr, 1, 0, 0, false), nullptr);
}

TEST(Predicates, SystemSensitiveOperations) {
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    Partition* windows = disk->Add(2048, 4096);
    windows->boot = true;
    Partition* data = disk->Add(8192, 4096);
    // The operation is chosen by its controller string, and an unknown one is never sensitive,
    // even on the Windows partition. The data partition, with no flags of its own, is not
    // sensitive for 04 but is for 16, so the item's own flags don't settle the answer alone.
    EXPECT_TRUE(CUIPublic::IsSystemSensitiveOperation(disk, "08_CConvMBR2GPTController"));
    EXPECT_TRUE(CUIPublic::IsSystemSensitiveOperation(windows, "04_CFormatPartitionController"));
    EXPECT_FALSE(CUIPublic::IsSystemSensitiveOperation(data, "04_CFormatPartitionController"));
    EXPECT_TRUE(CUIPublic::IsSystemSensitiveOperation(data, "16_CConvDMController"));
    EXPECT_FALSE(CUIPublic::IsSystemSensitiveOperation(windows, "99_CUnknown"));
    disk->style = 5;  // on a dynamic disk a non-NTFS volume counts for move/resize
    data->fileSystem = 3;
    EXPECT_TRUE(CUIPublic::IsSystemSensitiveOperation(data, "010_CMoveResizeController"));
}

TEST(Predicates, MbrLimitOfAResize) {
    Model model;
    // 2^33 sectors of 512 bytes are 4 TiB, so it is the MBR limit and not the end of the disk that
    // decides here.
    Disk* mbr = model.AddDisk(0, 4, int64_t(1) << 33);
    // The free item has no file-system facet and must still be counted as room before the
    // partition, as the third check needs.
    mbr->Add(2048, 2048, 0)->Hide<IFileSystemPartition>();
    Partition* p = mbr->Add(4096, 2048);
    const int64_t limit = 0x20000000000LL;
    const int64_t start = 4096 * 512;
    // Ending exactly at 2 TiB is allowed and one byte more is not. With the free space before it
    // counted, 2048 sectors or 1 MiB are gained, which covers that byte.
    EXPECT_FALSE(CUIPublic::ExceedsMbrLimitAfterResize(p, 0, limit - start, false));
    EXPECT_TRUE(CUIPublic::ExceedsMbrLimitAfterResize(p, 0, limit - start + 1, false));
    EXPECT_FALSE(CUIPublic::ExceedsMbrLimitAfterResize(p, 0, limit - start + 1, true));  // free space before counts
    mbr->style = 2;
    EXPECT_FALSE(CUIPublic::ExceedsMbrLimitAfterResize(p, 0, limit, false));
}

}  // namespace

namespace {

TEST(Predicates, LegacyBootCodeInSectorsOfAnySize) {
    // Spelled out byte by byte so that the array holds exactly 33 bytes, with the zeros between
    // the words and no extra terminator; sizeof below then copies just the pattern.
    static const char kMessages[33] = {'G', 'R', 'U', 'B', ' ', 0,   'G', 'e', 'o', 'm', 0,
                                       'H', 'a', 'r', 'd', ' ', 'D', 'i', 's', 'k', 0,   'R',
                                       'e', 'a', 'd', 0,   ' ', 'E', 'r', 'r', 'o', 'r', 0};
    for (unsigned sectorSize : {512u, 4096u, 8192u}) {
        Model model;
        Disk* disk = model.AddDisk(0, 4, 1 << 20, sectorSize);
        EXPECT_FALSE(CUIPublic::HasGrubBootCode(disk));  // unreadable: the buffer stays zero
        // Just 512 bytes are supplied for each sector size, and the pattern lies within them, at
        // 383 to 415.
        disk->sector0.assign(512, 0);
        std::memcpy(disk->sector0.data() + 383, kMessages, sizeof(kMessages));
        EXPECT_TRUE(CUIPublic::HasGrubBootCode(disk)) << sectorSize;  // a whole sector fits the buffer
        // Offset 390 is the eighth byte of the pattern, the first e of Geom. One changed byte is
        // enough to lose the match.
        disk->sector0[390] = 'x';
        EXPECT_FALSE(CUIPublic::HasGrubBootCode(disk));
    }
    EXPECT_FALSE(CUIPublic::HasGrubBootCode(nullptr));
}

TEST(Predicates, SpaceBelow2TiBOnALargeMbrDisk) {
    const int64_t L = 0x20000000000LL;
    Model model;
    Disk* disk = model.AddDisk(0, 4, int64_t(6) << 31);    // 3 TiB
    Partition* first = disk->Add(2048, int64_t(1) << 31);  // 1 TiB
    Partition* gap = disk->Add(2048 + (int64_t(1) << 31), int64_t(2) << 31, 0);
    (void)gap;
    int64_t bytes = 0;
    ASSERT_TRUE(CUIPublic::GetSpaceBelow2TiB(first, bytes, true, {}));
    // The free space runs past the limit, so the result is cut there: 2 TiB less the 1 MiB in
    // front of the partition.
    EXPECT_EQ(bytes, L - 2048 * 512);  // the item and the free space after it, up to 2 TiB
    ASSERT_TRUE(CUIPublic::GetSpaceBelow2TiB(first, bytes, false, {}));
    EXPECT_EQ(bytes, L - 2048 * 512);
    disk->style = 2;
    EXPECT_FALSE(CUIPublic::GetSpaceBelow2TiB(first, bytes, true, {}));
    Model small;
    Disk* d = small.AddDisk(0, 4, 1 << 22);
    // This disk is 2 GiB in all and never reaches the limit, so the call returns false, as it does
    // for the style 2 disk above.
    EXPECT_FALSE(CUIPublic::GetSpaceBelow2TiB(d->Add(2048, 100), bytes, true, {}));
}

TEST(Predicates, NewPartitionAlignmentAndCylinderMinimum) {
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    Partition* p = disk->Add(63, 100000);
    p->fileSystem = 4;
    int64_t start = 63, end = 63 + 16000 - 1;  // after the move less than NTFS minimum of 8 MiB
    // Moving the start from 63 to 2048 adds 1985 sectors. Were the end to stay at 16062, only
    // 14015 of the 16000 sectors would be left, so it moves along to 18047.
    CUIPublic::AlignNewPartitionStart(true, 4, start, end, p);
    EXPECT_EQ(start, 2048);
    EXPECT_EQ(end, 63 + 16000 - 1 + (2048 - 63));  // keeps its length
    start = 4096;
    end = 4096 + 999999;
    CUIPublic::AlignNewPartitionStart(true, 4, start, end, p);  // already aligned
    EXPECT_EQ(start, 4096);
    EXPECT_EQ(end, 4096 + 999999);
    disk->style = 5;  // dynamic: nothing moves
    start = 63;
    CUIPublic::AlignNewPartitionStart(true, 4, start, end, p);
    EXPECT_EQ(start, 63);

    int64_t value = 1000 * 512;
    CUIPublic::EnsureMinimumCylinder(disk, 512, 0, 8, value);
    // A cylinder of 16065 sectors is rounded up to whole clusters of 8: 16065 / 8 is 2008, plus 1
    // gives 2009 clusters or 16072 sectors. The full amount is added to the value, which goes from
    // 1000 to 17072 sectors, not merely raised to the minimum.
    EXPECT_EQ(value, 1000 * 512 + (16065 / 8 + 1) * 8 * 512);
    value = 20000 * 512;
    CUIPublic::EnsureMinimumCylinder(disk, 512, 0, 8, value);  // already a cylinder past the base
    EXPECT_EQ(value, 20000 * 512);
}

}  // namespace

namespace {

TEST(Predicates, OpeningVolumesWithRetries) {
    // The pause is shared by all later calls, so it is set to 0 to keep the retries from waiting
    // and put back to 200 at the end.
    CUIPublic::SetVolumeRetryPauseMs(0);
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    Partition* a = disk->Add(2048, 4096);
    disk->Add(8192, 4096);
    model.volumes.failOpens = 3;  // the fourth try opens it
    EXPECT_TRUE(CUIPublic::TryOpenVolume(a));
    EXPECT_EQ(model.volumes.opens, 4);
    // Only the try that succeeded is closed; the three failed ones have nothing to close.
    EXPECT_EQ(model.volumes.closes, 1);
    model.volumes.failOpens = 4;  // every try fails
    EXPECT_FALSE(CUIPublic::TryOpenVolume(a));
    // The failures are used up by the tries, so they are set again. The opens counter keeps adding
    // up over calls and has to be cleared for the check below.
    model.volumes.failOpens = 4;
    model.volumes.opens = 0;
    EXPECT_FALSE(CUIPublic::CanOpenAllVolumes(disk));
    EXPECT_EQ(model.volumes.opens, 4);  // stops at the first volume that fails
    // The four failures are spent by now, so both volumes open.
    EXPECT_TRUE(CUIPublic::CanOpenAllVolumes(disk));
    model.Hide<IVolumeManager>();
    EXPECT_FALSE(CUIPublic::TryOpenVolume(a));
    CUIPublic::SetVolumeRetryPauseMs(200);
}

}  // namespace
