// Saving a disk's partition states and putting them back on a model disk, and the room a
// GPT needs on an MBR disk.
#include <gtest/gtest.h>

#include <cstring>

#include "CUIPublic.h"
#include "FakeModel.h"
#include "PartInfo.h"
#include "PartState.h"

namespace {

using fake::Disk;
using fake::Model;
using fake::Partition;

// Free items, added here with type 0, are left out: the four items on the disk give two states, in
// disk order.
TEST(PartState, SnapshotSkipsFreeSpaceAndKeepsEveryFact) {
    Model model;
    Disk* disk = model.AddDisk(0, 4, 1 << 22);
    disk->Add(0, 2048, 0);
    Partition* windows = disk->Add(2048, 8192, 0x07);
    windows->boot = true;
    windows->active = true;
    windows->letter = 'C';
    windows->label = std::string(2000, 'x');  // longer than the field: cut and terminated
    windows->fileSystem = 16;                 // BitLocker unlocked NTFS on the Windows partition
    windows->used = 1234;
    Partition* raw = disk->Add(10240, 4096, 0x83);
    // Without the file-system and volume facets the state keeps only what the rest of the
    // partition can tell. The file-system code reads 255, the label stays empty and unrecognized
    // is set, while the type byte 0x83 is still saved.
    raw->Hide<IFileSystemPartition>();
    raw->Hide<IVolumeEntryInfo>();
    disk->Add(14336, 1000, 0);

    std::vector<PartitionState> states;
    ASSERT_TRUE(CUIPublic::SnapshotDiskPartitions(disk, states));
    ASSERT_EQ(states.size(), 2u);
    const PartitionState& w = states[0];
    EXPECT_EQ(w.description.startSector, 2048);
    // The end is inclusive: 2048 + 8192 - 1 = 10239, one sector before the next partition at
    // 10240.
    EXPECT_EQ(w.description.endSector, 2048 + 8192 - 1);
    EXPECT_EQ(w.description.fileSystem, 4);  // normalised: a boot partition's unlocked code
    EXPECT_EQ(w.description.driveLetter, 'C');
    EXPECT_EQ(w.driveLetter, 'C');
    // 1027 characters and the terminator, so the label field has to hold at least 1028.
    EXPECT_EQ(std::strlen(w.description.label), 1027u);
    EXPECT_EQ(w.usedSectors, 1234);
    EXPECT_EQ(w.active, 1);
    EXPECT_EQ(w.boot, 1);
    EXPECT_EQ(w.system, 0);
    EXPECT_EQ(w.typeByte, 0x07);
    const PartitionState& r = states[1];
    EXPECT_EQ(r.description.fileSystem, 255);
    EXPECT_EQ(r.description.label[0], 0);
    EXPECT_EQ(r.unrecognized, 1);
    EXPECT_EQ(r.typeByte, 0x83);

    Model empty;
    Disk* blank = empty.AddDisk(1, 4, 1 << 22);
    // One free item fills this disk. An empty list still counts as success, and false below means
    // the partition manager facet is absent, so a caller has to test the result and not the size
    // of the list.
    blank->Add(0, 1 << 22, 0);
    std::vector<PartitionState> none;
    EXPECT_TRUE(CUIPublic::SnapshotDiskPartitions(blank, none));
    EXPECT_TRUE(none.empty());
    blank->Hide<IPartitionManager>();
    EXPECT_FALSE(CUIPublic::SnapshotDiskPartitions(blank, none));
}

// The states are saved from a style 4 disk and put back on a style 2 disk, so the restore can't
// depend on both disks having the same style.
TEST(PartState, RestorePutsStatesBackOnAnotherDisk) {
    Model source;
    Disk* from = source.AddDisk(0, 4, 1 << 22);
    Partition* a = from->Add(2048, 4096);
    a->fileSystem = 3;  // kept as it is (not a boot partition)
    a->system = true;
    a->letter = 'E';
    a->used = 100;
    Partition* b = from->Add(8192, 4096);
    b->fileSystem = 18;  // unlocked exFAT BitLocker
    b->letter = 'F';
    b->unrecognized = true;
    std::vector<PartitionState> states;
    ASSERT_TRUE(CUIPublic::SnapshotDiskPartitions(from, states));
    // A state whose start equals its end is passed over.
    PartitionState degenerate = states[0];
    degenerate.description.startSector = degenerate.description.endSector = 30000;
    states.push_back(degenerate);

    Model target;
    Disk* to = target.AddDisk(0, 2, 1 << 22);
    target.volumes.refused.insert('F');  // the saved letter is refused: a picked one replaces it
    ASSERT_TRUE(CUIPublic::RestorePartitionStates(to, states, false));
    // Three states went in and two partitions came out: the one running from 30000 to 30000 made
    // no partition and did not fail the call either.
    ASSERT_EQ(to->partitions.size(), 2u);
    Partition* na = to->partitions[0].get();
    Partition* nb = to->partitions[1].get();
    EXPECT_EQ(na->start, 2048);
    // Rebuilt from the inclusive end saved in the state: 6143 - 2048 + 1 = 4096.
    EXPECT_EQ(na->count, 4096);
    EXPECT_TRUE(na->system);
    EXPECT_EQ(na->letter, 'E');
    EXPECT_EQ(na->used, 100);
    EXPECT_EQ(nb->fileSystem, 19);  // saved unlocked, restored locked
    EXPECT_TRUE(nb->unrecognized);
    EXPECT_EQ(nb->type, 0x07);  // BitLocker codes get their saved type byte back
    // F was refused and E already went to the first partition, so the picked letter is C.
    EXPECT_EQ(nb->letter, 'C');

    // A state that no longer fits stops the restore; what was restored stays.
    Model crowded;
    Disk* busy = crowded.AddDisk(0, 2, 1 << 22);
    // Takes sectors 8000 to 8499. The first state, 2048 to 6143, still fits, but the second, 8192
    // to 12287, runs into it.
    busy->Add(8000, 500);
    EXPECT_FALSE(CUIPublic::RestorePartitionStates(busy, states, true));
    // The partition that was there before plus the first restored one. There is no rollback, so
    // after false the caller may hold a partly restored disk.
    EXPECT_EQ(busy->partitions.size(), 2u);
}

TEST(PartState, GptRoomOnAnMbrDisk) {
    struct Case {
        // Each limit is tried on both sides while the other end has plenty of room. At the front,
        // a first partition at 34 is too early and 35 is enough. At the back, of 4194304 sectors,
        // a last end of 4194236 is too late and 4194235 is enough.
        int64_t firstStart, lastEnd;
        bool lacks;
    } cases[] = {{34, 100000, true}, {35, 100000, false}, {2048, (1 << 22) - 68, true}, {2048, (1 << 22) - 69, false}};
    for (const Case& c : cases) {
        Model model;
        Disk* disk = model.AddDisk(0, 4, 1 << 22);
        disk->Add(c.firstStart, 1000);
        // Starting 999 sectors earlier makes the inclusive end equal lastEnd: 99001 + 1000 - 1 =
        // 100000.
        disk->Add(c.lastEnd - 999, 1000);
        EXPECT_EQ(CUIPublic::MbrDiskLacksGptRoom(disk), c.lacks) << c.firstStart << " " << c.lastEnd;
    }
    Model gpt;
    Disk* g = gpt.AddDisk(0, 2, 1 << 22);
    // Sector 34 counts as lacking room in the MBR table above, but on a style 2 disk the question
    // doesn't arise and the answer is false.
    g->Add(34, 100);
    EXPECT_FALSE(CUIPublic::MbrDiskLacksGptRoom(g));
}

TEST(PartState, DescriptionFromALivePartition) {
    Model model;
    Disk* disk = model.AddDisk(0, 2, 1 << 22, 4096);
    Partition* p = disk->Add(256, 512, 0xEE);
    p->gptKind = 6;
    p->spc = 1;
    p->letter = 'R';
    p->label = "Recovery";
    DevicePartitionDescription d;
    CUIPublic::ResetPartitionRecord(d);
    CUIPublic::FillPartitionRecord(d, p);
    EXPECT_EQ(d.startSector, 256);
    EXPECT_EQ(d.endSector, 767);
    EXPECT_EQ(d.bytesPerSector, 4096);
    EXPECT_EQ(d.gptKind, 6);
    EXPECT_EQ(d.driveLetter, 'R');
    EXPECT_STREQ(d.label, "Recovery");
    // Without the file-system facet the fill stops after the position.
    p->Hide<IFileSystemPartition>();
    // The reset has to come before the second fill. That fill stops early, so without it gptKind
    // would still show the 6 of the first one.
    CUIPublic::ResetPartitionRecord(d);
    CUIPublic::FillPartitionRecord(d, p);
    EXPECT_EQ(d.fileSystem, 255);
    EXPECT_EQ(d.gptKind, 0);
}

}  // namespace

namespace {

// One code can lead to different modes depending on the flags: 13 gives the restricted mode 2 with
// all flags off, and mode 3 with copyFlag set once the last flag is on.
TEST(PartState, CopyModeBySnapshotFileSystem) {
    struct Case {
        int code;
        bool a, b, c;
        int mode;
        bool flag;
        bool restricted;
    } cases[] = {
        {4, false, false, false, 3, true, false},  {4, true, false, false, 3, false, false},
        {5, false, true, false, 0, true, false},   {22, false, false, false, 3, true, false},
        {13, false, false, false, 2, false, true}, {13, false, false, true, 3, true, false},
        {20, false, true, false, 0, false, false}, {16, false, false, false, 2, false, false},
        {18, false, true, true, 3, false, false},
    };
    for (const Case& c : cases) {
        PartInfo info;
        info.fileSystem = c.code;
        CUIPublic::ClassifyCopyMode(info, c.a, c.b, c.c);
        EXPECT_EQ(info.copyMode, c.mode) << c.code;
        EXPECT_EQ(info.copyFlag, c.flag) << c.code;
        EXPECT_EQ(info.copyRestricted, c.restricted) << c.code;
    }
    PartInfo other;
    other.fileSystem = 7;
    // No row of the table yields 9, so finding it afterwards proves the call didn't write the
    // mode.
    other.copyMode = 9;
    CUIPublic::ClassifyCopyMode(other, false, false, true);
    EXPECT_EQ(other.copyMode, 9);  // other codes are left alone
}

TEST(PartState, DescriptionFromASnapshot) {
    PartInfo info;
    info.fileSystem = 3;
    info.label = "DATA";
    info.driveLetter = 'D';
    info.primary = false;
    info.startSector = 4096;
    info.tablePosition = 4033;
    info.sectorSize = 4096;
    // Sizes in the snapshot are bytes and the record wants sectors: 4096 * 1000 bytes give 1000
    // sectors, hence the end at 4096 + 999, and 4096 * 10 used bytes give 10.
    info.size = 4096 * 1000;
    info.used = 4096 * 10;
    info.sectorsPerCluster = 8;
    DevicePartitionDescription d;
    // The call returns the sectors per cluster, and its last argument chooses the start: true
    // takes startSector, false takes tablePosition, as the second call shows with 4033.
    EXPECT_EQ(CUIPublic::FillRecordFromSnapshot(d, info, true), 8);
    EXPECT_EQ(d.startSector, 4096);
    EXPECT_EQ(d.endSector, 4096 + 999);
    EXPECT_EQ(d.usedSectors, 10);
    EXPECT_EQ(d.fromSnapshot, 1);
    EXPECT_EQ(d.primary, 0);
    EXPECT_STREQ(d.label, "DATA");
    CUIPublic::FillRecordFromSnapshot(d, info, false);
    EXPECT_EQ(d.startSector, 4033);
}

}  // namespace
