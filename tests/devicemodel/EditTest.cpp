// Changing a model and writing it back: partitions added and removed in the model, style
// conversion in the model, the table writers (checked with sfdisk and sgdisk -v), and the
// volume manager's letters.
#include <gtest/gtest.h>

#include <cstring>

#include "Fixture.h"
#include "platform/DiskTable.h"

using namespace dmtest;

namespace {

// Builds the request the tests hand to AddPartition. Both sectors are inclusive, so a partition of
// n sectors ends at start + n - 1. bytesPerSector stays 0 here, and the positions then count as
// 512-byte sectors.
DevicePartitionDescription Description(int64_t start, int64_t end, bool primary, int fs = devmodel::kFsFat32,
                                       const char* label = "") {
    DevicePartitionDescription d{};
    d.fileSystem = fs;
    d.startSector = start;
    d.endSector = end;
    d.primary = primary ? 1 : 0;
    // At most sizeof - 1 bytes are copied into the zeroed struct, so a label that is too long is
    // cut and still ends in a zero byte.
    std::strncpy(d.label, label, sizeof(d.label) - 1);
    return d;
}

// Gives each test its own copy of the standard MBR disk and a model built from it. The model has
// four partitions: two primaries, at 2048 and 133120, and two logical ones, at 200704 and 235520.
class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.File("mbr.img");
        // The tests rewrite the partition table and the drive letters, so they work on a copy. The
        // .ini beside the image goes with it because it holds the volumes' entries.
        ASSERT_EQ(RunTool({"cp", "--sparse=always", Standard().disks[0].image, image}), 0);
        ASSERT_EQ(RunTool({"cp", Standard().disks[0].image + ".ini", image + ".ini"}), 0);
        // The disk table must name the copy before the model is created, since the model is built
        // from the disks found there.
        UseDiskTable(dir.Path(), {{image, 512, ""}});
        module = DeviceManagerModule();
        model = module->CreateDeviceManager(0);
        ASSERT_NE(model, nullptr);
        disk = Disks(model)[0];
    }
    TempDir dir;
    std::string image;
    IDeviceManagerModule* module = nullptr;
    IManager* model = nullptr;
    // Points into model and is valid only as long as that model lives.
    IManagerItem* disk = nullptr;
};

// Edits a clone of the model, writes its table, then checks the result twice: with sfdisk as an
// outside reader and with a newly built model.
TEST_F(EditTest, PlannedPartitionsReachTheTable) {
    CMomPtr<IManager> plan(model->Clone());
    IManagerItem* target = Disks(plan.Get())[0];
    auto* partitions = As<IPartitionManager>(target);
    // The second primary fills 133120 to 198655, so it has to go before a shorter one can start at
    // the same sector.
    ASSERT_TRUE(partitions->RemovePartition(Allocated(target)[1]));
    // 40960 sectors from 133120 end at 174079, which leaves 24576 of the old 65536 free from
    // 174080 on.
    DevicePartitionDescription d = Description(133120, 133120 + 40959, true, devmodel::kFsFat32, "NEW");
    IManagerItem* added = partitions->AddPartition(&d, 0);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(As<IFileSystemPartition>(added)->GetLabel(), "NEW");
    // 0x0C is the MBR type for FAT32 with LBA addressing, derived here from the file system in the
    // description.
    EXPECT_EQ(As<IPartitionEntry>(added)->GetPartitionType(), 0x0C);
    // The rest of the old range is free space between the new partition and the container.
    std::vector<IManagerItem*> items = Partitions(target);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(As<IPartitionEntry>(items[2])->GetPartitionType(), 0);
    EXPECT_EQ(As<IPartitionEntry>(items[2])->GetStartSector(), 133120 + 40960);
    EXPECT_EQ(As<IPartitionEntry>(items[2])->GetSectorCount(), 65536 - 40960);

    // A logical partition in the free room of the container.
    DevicePartitionDescription logical = Description(300000, 300000 + 20479, false);
    ASSERT_NE(partitions->AddPartition(&logical, 0), nullptr);

    // Up to this call the edits exist only in the plan; sfdisk could not see them in the image
    // before it.
    ASSERT_TRUE(As<IPartitionTableChainWriter>(target)->WritePartitionTableChain());
    PeerTable peer;
    ASSERT_TRUE(SfdiskJson(image, 512, &peer));
    // sfdisk also lists the extended container, so two primaries, the container and three logical
    // partitions make six. The container is index 2 and the logical ones follow from index 3.
    ASSERT_EQ(peer.partitions.size(), 6u);
    EXPECT_EQ(peer.id, "0X1234ABCD");
    EXPECT_EQ(peer.partitions[0].start, 2048);
    EXPECT_TRUE(peer.partitions[0].bootable);
    EXPECT_EQ(peer.partitions[1].start, 133120);
    EXPECT_EQ(peer.partitions[1].size, 40960);
    EXPECT_EQ(peer.partitions[1].type, "C");
    EXPECT_EQ(peer.partitions[3].start, 200704);
    EXPECT_EQ(peer.partitions[4].start, 235520);
    EXPECT_EQ(peer.partitions[5].start, 300000);
    EXPECT_EQ(peer.partitions[5].size, 20480);

    // A rebuild reads the new table; the logical file systems are where they were.
    IManager* rebuilt = module->OnlyCreateDeviceManager(0);
    std::vector<IManagerItem*> now = Allocated(Disks(rebuilt)[0]);
    // Five and not six, because the model does not count the container among its allocated
    // partitions.
    ASSERT_EQ(now.size(), 5u);
    EXPECT_STREQ(As<IFileSystemPartition>(now[2])->GetLabel(), "DATA");
    EXPECT_EQ(As<IPartitionEntry>(now[4])->GetStartSector(), 300000);
}

// Each refused request must return null and leave the plan as it was. After that the four-slot
// limit and the conversion of sector units are checked on the same plan.
TEST_F(EditTest, AddPartitionRefusesWhatTheTableCannotHold) {
    CMomPtr<IManager> plan(model->Clone());
    IManagerItem* target = Disks(plan.Get())[0];
    auto* partitions = As<IPartitionManager>(target);
    struct Case {
        const char* name;
        DevicePartitionDescription d;
    };
    const std::vector<Case> cases = {
        {"overlaps a partition", Description(100000, 140000, true)},
        {"primary inside the container", Description(300000, 310000, true)},
        {"past the end", Description(520000, 530000, false)},
        {"before the first usable sector", Description(0, 1000, true)},
        {"end before start", Description(5000, 4000, true)},
        {"logical without room for its boot record", Description(256000, 260000, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(partitions->AddPartition(&c.d, 0), nullptr);
    }
    EXPECT_EQ(Allocated(target).size(), 4u);
    // The MBR has four slots: one primary and the container leave two.
    ASSERT_TRUE(partitions->RemovePartition(Allocated(target)[1]));
    // All three lie apart from each other within the freed range 133120 to 198655, so the third
    // can fail only for want of a slot.
    DevicePartitionDescription a = Description(133120, 150000, true), b = Description(160000, 180000, true),
                               c = Description(185000, 190000, true);
    EXPECT_NE(partitions->AddPartition(&a, 0), nullptr);
    EXPECT_NE(partitions->AddPartition(&b, 0), nullptr);
    EXPECT_EQ(partitions->AddPartition(&c, 0), nullptr);
    // The later partition is removed first; taking index 1 first would shift the other one down to
    // index 1.
    ASSERT_TRUE(partitions->RemovePartition(Allocated(target)[2]));
    // Start and end given in 4096-byte units land on the same bytes.
    ASSERT_TRUE(partitions->RemovePartition(Allocated(target)[1]));
    // 133120 / 8 is 16640 and 141311 / 8 rounds down to 17663. These are 1024 inclusive units of
    // 4096 bytes, hence 8192 sectors of 512 starting at 133120.
    DevicePartitionDescription scaled = Description(133120 / 8, (133120 + 8191) / 8, true);
    scaled.bytesPerSector = 4096;
    IManagerItem* item = partitions->AddPartition(&scaled, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(As<IPartitionEntry>(item)->GetStartSector(), 133120);
    EXPECT_EQ(As<IPartitionEntry>(item)->GetSectorCount(), 8192);
    // The original model never saw any of it.
    EXPECT_EQ(Allocated(disk).size(), 4u);
}

TEST_F(EditTest, ConvertedToGptInTheModelAndWritten) {
    CMomPtr<IManager> plan(model->Clone());
    IManagerItem* target = Disks(plan.Get())[0];
    // The conversion leaves the disk without partitions, so their places are saved first and added
    // again afterwards.
    std::vector<DevicePartitionDescription> saved;
    for (IManagerItem* p : Allocated(target)) {
        auto* e = As<IPartitionEntry>(p);
        // Logical partitions are saved as primary too, since GPT has no extended container.
        saved.push_back(Description(e->GetStartSector(), e->GetStartSector() + e->GetSectorCount() - 1, true,
                                    As<IFileSystemPartition>(p)->GetFileSystemType()));
    }
    ASSERT_TRUE(module->ConvertDiskType(target, devmodel::kDiskGpt));
    EXPECT_EQ(As<IDiskDeviceType>(target)->GetDiskType(), devmodel::kDiskGpt);
    GUID id;
    As<IDiskEntry>(target)->GetDiskGuid(&id);
    EXPECT_NE(id, GUID{});
    ASSERT_EQ(Allocated(target).size(), 0u);
    for (const DevicePartitionDescription& d : saved) {
        IManagerItem* item = As<IPartitionManager>(target)->AddPartition(&d, 0);
        ASSERT_NE(item, nullptr);
        // GPT entries report the protective type 0xEE as their MBR-style type; the real kind comes
        // from GetGptKind.
        EXPECT_EQ(As<IPartitionEntry>(item)->GetPartitionType(), 0xEE);
        EXPECT_EQ(As<IPartitionEntryGPT>(item)->GetGptKind(), devmodel::kGptData);
    }
    ASSERT_TRUE(As<IPartitionTableChainWriter>(target)->WritePartitionTableChain());
    std::string out;
    // sgdisk -v checks the headers, their checksums and the backup table, which reading the
    // partitions alone would not cover.
    EXPECT_EQ(RunTool({"sgdisk", "-v", image}, &out), 0);
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
    PeerTable peer;
    ASSERT_TRUE(SfdiskJson(image, 512, &peer));
    EXPECT_EQ(peer.label, "gpt");
    EXPECT_EQ(peer.id, GuidText(id));
    ASSERT_EQ(peer.partitions.size(), saved.size());
    for (size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(peer.partitions[i].start, saved[i].startSector);
    // Only the table was written, so the first file system is still at its old place with its
    // label, although the saved description carried none.
    EXPECT_EQ(BlkidAt(image, 2048 * 512, 131072 * 512)["LABEL"], "SYSFAT");
    // The current model was not touched by the plan.
    EXPECT_EQ(As<IDiskDeviceType>(disk)->GetDiskType(), devmodel::kDiskMbr);
}

// Reads the layout, deletes all partitions behind the model's back, and writes the layout back,
// first through the stale model and then through a fresh one.
TEST_F(EditTest, DriveLayoutWrittenBackRestoresTheTable) {
    PeerTable before;
    ASSERT_TRUE(SfdiskJson(image, 512, &before));
    auto* io = As<IDiskDriveLayoutReadWriter>(disk);
    void* layout = nullptr;
    ASSERT_TRUE(io->ReadDriveLayout(&layout));
    ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "--delete", image}), 0);
    // Another program changed the disk after this model read it: the model writes nothing.
    EXPECT_FALSE(io->WriteDriveLayout(layout, 0x100000));
    // The error code must be read right after the failed write, before another call can replace
    // it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MEDIA_CHANGED));
    PeerTable deleted;
    ASSERT_TRUE(SfdiskJson(image, 512, &deleted));
    EXPECT_TRUE(deleted.partitions.empty());
    // A model that has seen the change writes the old layout back.
    CMomPtr<IManager> fresh(module->CreateDeviceManager(0));
    ASSERT_NE(fresh.Get(), nullptr);
    EXPECT_TRUE(As<IDiskDriveLayoutReadWriter>(Disks(fresh.Get())[0])->WriteDriveLayout(layout, 0x100000));
    // The buffer came from the first model's ReadDriveLayout but is used with the second, so it is
    // released only after the last write that needs it.
    IDiskDriveLayoutReadWriter::ReleaseDriveLayout(layout);
    PeerTable after;
    ASSERT_TRUE(SfdiskJson(image, 512, &after));
    ASSERT_EQ(after.partitions.size(), before.partitions.size());
    for (size_t i = 0; i < after.partitions.size(); ++i) {
        EXPECT_EQ(after.partitions[i].start, before.partitions[i].start);
        EXPECT_EQ(after.partitions[i].size, before.partitions[i].size);
        EXPECT_EQ(after.partitions[i].type, before.partitions[i].type);
    }
    // A buffer that claims more entries than it holds is refused.
    uint8_t small[192] = {};
    // The count sits at byte 4. 64 entries in 192 bytes would leave 3 bytes for each, so trusting
    // the count would read past the buffer.
    uint32_t count = 64;
    std::memcpy(small + 4, &count, 4);
    EXPECT_FALSE(io->WriteDriveLayout(small, sizeof(small)));
}

// Letters live in two places: on the model's items, changed by Pick and Set, and in the volume
// table, changed by Assign and Remove. The steps build on each other, so their order matters.
TEST_F(EditTest, VolumeManagerLetters) {
    IVolumeManager* volumes = model->GetVolumeManager();
    std::vector<IManagerItem*> parts = Allocated(disk);
    // C and E are taken in the volume table; the model's own items are avoided too.
    char picked = 0;
    ASSERT_TRUE(volumes->PickDriveLetter(parts[2], &picked));
    EXPECT_EQ(picked, 'D');
    EXPECT_EQ(As<IVolumeEntryInfo>(parts[2])->GetDriveLetter(), 'D');
    ASSERT_TRUE(volumes->PickDriveLetter(parts[3], &picked));
    // C and E are in the volume table and D was just given to another item, so F is the next free
    // letter.
    EXPECT_EQ(picked, 'F');
    EXPECT_FALSE(volumes->SetVolumeLetter(parts[3], 'C'));  // another volume's
    EXPECT_FALSE(volumes->SetVolumeLetter(parts[3], 'D'));  // another item's
    EXPECT_TRUE(volumes->SetVolumeLetter(parts[3], 'G'));
    EXPECT_TRUE(volumes->SetVolumeLetter(parts[0], 'C'));  // its own
    // One bit per letter, A being bit 0. D counts although it was only picked in the model and
    // never assigned.
    uint32_t used = volumes->GetUsedDriveLetters();
    EXPECT_TRUE(used & (1u << ('D' - 'A')));
    EXPECT_TRUE(used & (1u << ('C' - 'A')));
    EXPECT_FALSE(used & (1u << ('H' - 'A')));

    // The volume table follows Assign and Remove.
    EXPECT_FALSE(volumes->IsDriveLetterUsed('G'));
    ASSERT_TRUE(volumes->AssignDriveLetter(parts[3]));
    EXPECT_TRUE(volumes->IsDriveLetterUsed('G'));
    EXPECT_EQ(volumes->GetMountedDriveLetter(parts[3]), 'G');
    ASSERT_TRUE(volumes->RemoveDriveLetter(parts[1]));
    EXPECT_FALSE(volumes->IsDriveLetterUsed('E'));
    // 0 means that the volume has no letter.
    EXPECT_EQ(volumes->GetMountedDriveLetter(parts[1]), 0);

    // Volume handles and numbers for the "Device" module.
    void* handle = volumes->OpenVolume(parts[0], 1);
    // A failed open gives -1, not null, so a null check would miss it.
    ASSERT_NE(handle, reinterpret_cast<void*>(intptr_t(-1)));
    volumes->CloseVolume(handle);
    const int number = volumes->GetVolumeNumber(parts[0]);
    EXPECT_NE(number, 0);
    IDeviceModule* device = DeviceModule();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->QueryVolume(0, number), 1);
    EXPECT_EQ(device->QueryVolume(0, 0), 0);
    EXPECT_EQ(device->QueryVolume(0, 99999), 0);
    // Items without a volume have neither path nor handle.
    IManagerItem* free = Partitions(disk).back();
    EXPECT_EQ(volumes->GetVolumePath(free), nullptr);
    EXPECT_EQ(volumes->OpenVolume(free, 1), reinterpret_cast<void*>(intptr_t(-1)));
}

}  // namespace
