// Dynamic volumes: extent comparison and difference, the re-layout of a volume's partitions
// in a model, and the save/restore round trip through the dynamic-disk module.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CUIPublic.h"
#include "DynRecord.h"
#include "FakeModel.h"
#include "LdmModel.h"
#include "Module.h"

namespace {

using fake::Disk;
using fake::Model;
using fake::Partition;

// A record with its own extent array (disk, byte offset, byte length per extent).
struct Record {
    // Its extents field points into the vector beside it, so the Record must outlive each use of
    // r, and a copied Record would still point at the first one's array.
    LdmVolumeRecord r;
    std::vector<uint8_t> extents;
    Record(std::initializer_list<std::array<int64_t, 3>> list, uint8_t id = 1) {
        r.Clear();
        r.volumeId[0] = id;
        r.volumeType = 3;
        r.fileSystem = 4;
        r.sectorsPerCluster = 8;
        // An extent takes 40 bytes: the disk number at byte 4, the offset at 24 and the length at
        // 32, with the rest left zero. Two extents make 80 bytes, the second one's disk number
        // lying at 44.
        extents.assign(list.size() * 40, 0);
        size_t i = 0;
        for (const auto& e : list) {
            uint32_t disk = static_cast<uint32_t>(e[0]);
            std::memcpy(&extents[i * 40 + 4], &disk, 4);
            std::memcpy(&extents[i * 40 + 24], &e[1], 8);
            std::memcpy(&extents[i * 40 + 32], &e[2], 8);
            ++i;
        }
        r.extentCount = static_cast<uint32_t>(list.size());
        // An empty list gets an explicit 0, since data() of an empty vector may or may not be null
        // and the tests need a record without an extent array.
        r.extents = list.size() ? reinterpret_cast<uintptr_t>(extents.data()) : 0;
    }
};

TEST(DynVolumes, ExtentComparisonAndDifference) {
    // The first two records hold equal extents in separate arrays, so they match by content and
    // not by address.
    Record a({{0, 1048576, 1048576}, {1, 2097152, 1048576}});
    Record same({{0, 1048576, 1048576}, {1, 2097152, 1048576}});
    Record b({{1, 2097152, 1048576}, {2, 1048576, 4096}});
    Record none({});
    EXPECT_TRUE(CUIPublic::SameVolumeExtents(&a.r, &same.r));
    EXPECT_FALSE(CUIPublic::SameVolumeExtents(&a.r, &b.r));
    EXPECT_FALSE(CUIPublic::SameVolumeExtents(&a.r, &none.r));  // no extent array
    Record zeroA({}), zeroB({});
    uint8_t dummy[40];
    // With a count of 0 and a non-zero address the two lists are equal. The bytes of dummy are
    // never set, so the comparison must not read them.
    zeroA.r.extents = zeroB.r.extents = reinterpret_cast<uintptr_t>(dummy);
    EXPECT_TRUE(CUIPublic::SameVolumeExtents(&zeroA.r, &zeroB.r));

    LdmVolumeRecord onlyA, onlyB;
    onlyA.Clear();
    onlyB.Clear();
    // The return value tells whether the second record's first extent is missing from the first
    // record. Here it is present, and both differences come back empty, so there is no array to
    // free before the next call.
    EXPECT_FALSE(CUIPublic::DiffVolumeExtents(&a.r, &same.r, &onlyA, &onlyB));
    EXPECT_EQ(+onlyA.extentCount, 0u);
    EXPECT_EQ(+onlyA.extents, 0u);
    EXPECT_EQ(+onlyB.extentCount, 0u);

    // The differences are filled in even when the answer is false: disk 0 is left for a, disk 2
    // for b.
    EXPECT_FALSE(CUIPublic::DiffVolumeExtents(&a.r, &b.r, &onlyA, &onlyB));  // b's first extent is shared
    ASSERT_EQ(+onlyA.extentCount, 1u);
    EXPECT_EQ(hubdisks::ExtentAt(onlyA, 0).diskNumber, 0u);
    ASSERT_EQ(+onlyB.extentCount, 1u);
    EXPECT_EQ(hubdisks::ExtentAt(onlyB, 0).diskNumber, 2u);
    // Each difference has an array of its own, which has to be freed before the record is filled
    // again.
    CUIPublic::FreeVolumeRecordExtents(&onlyA);
    CUIPublic::FreeVolumeRecordExtents(&onlyB);

    // With the records swapped, the first extent of a, on disk 0, is not in b, so the answer is
    // true. An output that is not wanted may be null.
    EXPECT_TRUE(CUIPublic::DiffVolumeExtents(&b.r, &a.r, nullptr, &onlyB));
    CUIPublic::FreeVolumeRecordExtents(&onlyB);
    // A record without extents has no first extent: false, nothing read past the end.
    EXPECT_FALSE(CUIPublic::DiffVolumeExtents(&a.r, &none.r, &onlyA, nullptr));
    // Nothing is taken away by an empty record, so both extents of a remain.
    EXPECT_EQ(+onlyA.extentCount, 2u);
    CUIPublic::FreeVolumeRecordExtents(&onlyA);
    EXPECT_FALSE(CUIPublic::DiffVolumeExtents(&a.r, &b.r, nullptr, nullptr));
    EXPECT_FALSE(CUIPublic::RestoreDynamicVolumeLayout(&none.r));
}

TEST(DynVolumes, ReplaceLayoutMovesTheVolumesPartitions) {
    Model model;
    Disk* d0 = model.AddDisk(0, 5, 1 << 22);
    Disk* d1 = model.AddDisk(1, 5, 1 << 22);
    Partition* first = d0->Add(2048, 2048);
    first->boot = true;
    first->fileSystem = 3;
    d1->Add(4096, 2048);
    // Records count in bytes and the model in sectors: 2048 * 512 is sector 2048 of disk 0, where
    // the first partition starts, and the second extent fits the partition at 4096 on disk 1.
    Record oldRec({{0, 2048 * 512, 2048 * 512}, {1, 4096 * 512, 2048 * 512}});
    oldRec.r.fileSystem = 3;
    // The extent on disk 0 is unchanged, so its partition object has to survive with its boot
    // flag. The one on disk 1 moves to sector 8192 and doubles to 4096 sectors.
    Record newRec({{0, 2048 * 512, 2048 * 512}, {1, 8192 * 512, 4096 * 512}});
    newRec.r.fileSystem = 2;
    newRec.r.sectorsPerCluster = 4;
    newRec.r.usedBytes = 1024 * 512;
    DevicePartitionDescription unused;
    (void)unused;
    IManagerItem* answer = CUIPublic::ReplaceDynamicVolumeLayout(&model, &oldRec.r, &newRec.r, first);
    ASSERT_EQ(answer, fake::Item(first));
    EXPECT_EQ(model.selected, fake::Item(first));
    EXPECT_TRUE(first->boot);
    EXPECT_EQ(first->fileSystem, 2);  // a FAT volume takes the new record's code
    EXPECT_EQ(first->spc, 4u);
    EXPECT_TRUE(first->skipCheck);
    // On disk 1 the old extent's partition went and one for the new extent came.
    ASSERT_EQ(d1->partitions.size(), 2u);
    // Disk::RemovePartition clears the type and keeps the entry, and AddPartition sorts by start,
    // so the cleared entry at 4096 comes before the new one at 8192.
    EXPECT_EQ(d1->partitions[0]->type, 0);
    EXPECT_EQ(d1->partitions[1]->start, 8192);
    EXPECT_EQ(d1->partitions[1]->count, 4096);
    // The record's 1024 * 512 used bytes are 1024 sectors of 512 bytes.
    EXPECT_EQ(d1->partitions[1]->used, 1024);

    // The model has no disk 3, so there is no partition to replace and the answer is null, as it
    // is without a model.
    Record elsewhere({{3, 512, 512}});
    EXPECT_EQ(CUIPublic::ReplaceDynamicVolumeLayout(&model, &elsewhere.r, &newRec.r, nullptr), nullptr);
    EXPECT_EQ(CUIPublic::ReplaceDynamicVolumeLayout(nullptr, &oldRec.r, &newRec.r, nullptr), nullptr);
}

// Runs against the LdmManager module found under the folder in DW_DIST, and skips its tests when
// the variable is unset or the module does not load.
class DynModule : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dist = std::getenv("DW_DIST");
        if (dist) MomSetModuleFolder(std::string(dist) + "/bin");
        IObject* root = dist ? GetModuleInterface("LdmManager") : nullptr;
        module = root ? InterfaceCast<ILdmManagerModule>(root) : nullptr;
        if (!module) GTEST_SKIP() << "module LdmManager is not built";
        module->GetLdmManager(manager);
        ASSERT_TRUE(manager);
        // Cleared before and after each test, so that volumes declared by one cannot be found by
        // the next.
        manager->Clear();
    }
    void TearDown() override {
        // TearDown also runs after a skip, when manager was never filled.
        if (manager) manager->Clear();
    }
    ILdmManagerModule* module = nullptr;
    CMomPtr<ILdmManager> manager;
};

TEST_F(DynModule, SaveAndRestoreRoundTrip) {
    Model model;
    Disk* disk = model.AddDisk(5, 5, 1 << 22);
    Partition* part = disk->Add(2048, 4096);
    // Disk number and byte offset tie the volume to the model's partition, so both have to agree
    // with the disk and the start sector above.
    Record declared({{5, 2048 * 512, 4096 * 512}}, 7);
    declared.r.volumeType = 7;
    declared.r.undoValue = 4096 * 512;
    ASSERT_EQ(manager->DeclareVolume(&declared.r), 0);

    ILdmManager* borrowed = nullptr;
    ILdmVolume* volume = nullptr;
    LdmVolumeRecord copy;
    copy.Clear();
    // The manager comes back borrowed and is not released here, while the volume carries a
    // reference that the test gives back.
    ASSERT_TRUE(CUIPublic::SaveDynamicVolumeLayout(part, &borrowed, &volume, &copy));
    EXPECT_EQ(borrowed, manager.Get());
    ASSERT_NE(volume, nullptr);
    volume->Release();
    ASSERT_EQ(+copy.extentCount, 1u);
    EXPECT_NE(+copy.extents, +declared.r.extents);  // the copy owns its own array
    EXPECT_TRUE(CUIPublic::SameVolumeExtents(&copy, &declared.r));
    // This succeeds only while the module still knows the volume; the same call fails further
    // down, once the restore has removed it.
    EXPECT_TRUE(CUIPublic::ResizeDynamicVolumeFromRecord(&copy));
    EXPECT_EQ(CUIPublic::QueryDynamicVolume(copy), 1);

    // Restoring takes the volume back out of the module.
    EXPECT_TRUE(CUIPublic::RestoreDynamicVolumeLayout(&copy));
    ILdmVolume* gone = nullptr;
    // The manager's calls answer 0 for success, so a non-zero result means that no volume was
    // found at that position.
    EXPECT_NE(manager->FindVolumeByPosition(5, 2048 * 512, &gone), 0);
    // Nothing at the first extent any more: the open still succeeds, nothing is removed.
    EXPECT_TRUE(CUIPublic::RestoreDynamicVolumeLayout(&copy));
    EXPECT_FALSE(CUIPublic::ResizeDynamicVolumeFromRecord(&copy));
    CUIPublic::FreeVolumeRecordExtents(&copy);

    // A partition of a basic disk has no dynamic volume.
    Model basic;
    Partition* plain = basic.AddDisk(6, 4, 1 << 22)->Add(2048, 100);
    EXPECT_FALSE(CUIPublic::SaveDynamicVolumeLayout(plain, nullptr, &volume, nullptr));
    int number = 0;
    unsigned value = 0;
    EXPECT_FALSE(CUIPublic::GetDynamicVolumeNumber(plain, number, value));
}

TEST_F(DynModule, VolumeNumberAndLayoutKind) {
    Model model;
    Disk* disk = model.AddDisk(5, 5, 1 << 22);
    Partition* striped = disk->Add(2048, 4096);
    Partition* carried = disk->Add(8192, 4096);
    Partition* simple = disk->Add(16384, 4096);
    disk->Add(20480, 100, 0);
    Record s({{5, 2048 * 512, 4096 * 512}}, 1);
    s.r.volumeType = 4;
    Record c({{5, 8192 * 512, 4096 * 512}}, 2);
    // The flag marks volumeNumber as present. The third record lacks it, so asking for its number
    // fails.
    c.r.flags = ldm::kFlagNumber;
    c.r.volumeNumber = 123;
    Record t({{5, 16384 * 512, 4096 * 512}}, 3);
    t.r.volumeType = 2;
    ASSERT_EQ(manager->DeclareVolume(&s.r), 0);
    ASSERT_EQ(manager->DeclareVolume(&c.r), 0);
    ASSERT_EQ(manager->DeclareVolume(&t.r), 0);

    // Start values that no call should produce by chance show which output was written.
    int number = -5;
    unsigned value = 0xFFFFFFFF;
    EXPECT_TRUE(CUIPublic::GetDynamicVolumeNumber(carried, number, value));
    EXPECT_EQ(value, 123u);
    EXPECT_EQ(number, -5);  // left alone
    EXPECT_FALSE(CUIPublic::GetDynamicVolumeNumber(simple, number, value));

    int kind = 0;
    EXPECT_TRUE(CUIPublic::GetVolumeLayoutKind(striped, &kind));
    EXPECT_EQ(kind, 64);
    // The fourth entry is the unallocated one of type 0, which has its own kind and needs no
    // declared volume.
    EXPECT_TRUE(CUIPublic::GetVolumeLayoutKind(disk->partitions[3].get(), &kind));
    EXPECT_EQ(kind, 128);
    Model basic;
    Disk* gpt = basic.AddDisk(0, 2, 1 << 22);
    Partition* logicalLooking = gpt->Add(2048, 100, 0xEE);
    // On a GPT disk the cleared primary flag does not count: the kind is still 1.
    logicalLooking->primary = false;
    EXPECT_TRUE(CUIPublic::GetVolumeLayoutKind(logicalLooking, &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_FALSE(CUIPublic::GetVolumeLayoutKind(logicalLooking, nullptr));
}

}  // namespace
