// The life of models: clones are independent, FindItem pairs items across models, change
// callbacks follow every new current model on the changing thread, new disks are noticed,
// and a model outlives the images it was read from.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "Callbacks.h"
#include "Fixture.h"
#include "platform/DiskTable.h"

using namespace dmtest;

namespace {

// Records every model the module reports and the thread it reported on.
struct ChangeRecorder {
    std::vector<IManager*> models;
    std::vector<std::thread::id> threads;
    bool OnChange(IManager* model) {
        models.push_back(model);
        threads.push_back(std::this_thread::get_id());
        return true;
    }
};

class LifeTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseStandardDisks();
        module = DeviceManagerModule();
        ASSERT_NE(module, nullptr);
        model = module->CreateDeviceManager(0);
        ASSERT_NE(model, nullptr);
    }
    IDeviceManagerModule* module = nullptr;
    IManager* model = nullptr;
};

TEST_F(LifeTest, CloneIsIndependentAndFindItemPairsTwins) {
    CMomPtr<IManager> copy(model->Clone());
    ASSERT_TRUE(copy);
    ASSERT_NE(copy.Get(), model);
    std::vector<IManagerItem*> disks = Disks(model), twins = Disks(copy.Get());
    ASSERT_EQ(disks.size(), twins.size());
    for (size_t d = 0; d < disks.size(); ++d) {
        EXPECT_NE(disks[d], twins[d]);
        EXPECT_EQ(twins[d]->GetManager(), copy.Get());
        EXPECT_EQ(copy->FindItem(model, disks[d]), twins[d]);
        EXPECT_EQ(model->FindItem(copy.Get(), twins[d]), disks[d]);
        std::vector<IManagerItem*> parts = Partitions(disks[d]), twinParts = Partitions(twins[d]);
        ASSERT_EQ(parts.size(), twinParts.size());
        for (size_t p = 0; p < parts.size(); ++p) {
            EXPECT_EQ(copy->FindItem(model, parts[p]), twinParts[p]);
            EXPECT_EQ(twinParts[p]->GetParent(), twins[d]);
        }
    }

    // Change the copy in every way the editors allow; the original keeps its values.
    IManagerItem* original = Allocated(disks[0])[0];
    IManagerItem* changed = copy->FindItem(model, original);
    As<IFileSystemPartitionEditor>(changed)->SetLabel("CHANGED");
    As<IFileSystemPartitionEditor>(changed)->SetFileSystemType(devmodel::kFsNtfs);
    As<IPartitionEntryEditor>(changed)->SetActive(false);
    As<IPartitionEntryEditor>(changed)->SetHidden(true);
    As<IVolumeEntryInfo>(changed)->SetDriveLetter('T');
    As<IPartitionBootInfo>(changed)->SetBoot(false);
    As<IFileSystemPartitionExtendInfoEditor>(changed)->SetUsedSectors(77);
    As<IDiskEntry>(twins[0])->SetSignature(0xDEADBEEF);
    ASSERT_TRUE(As<IPartitionManager>(twins[1])->RemovePartition(Allocated(twins[1])[2]));

    EXPECT_STREQ(As<IFileSystemPartition>(original)->GetLabel(), "SYSFAT");
    EXPECT_EQ(As<IFileSystemPartition>(original)->GetFileSystemType(), devmodel::kFsFat32);
    EXPECT_TRUE(As<IPartitionEntry>(original)->IsActive());
    EXPECT_EQ(As<IPartitionEntry>(original)->GetPartitionType(), 0x0C);
    EXPECT_EQ(As<IPartitionEntry>(changed)->GetPartitionType(), 0x1C);
    EXPECT_EQ(As<IVolumeEntryInfo>(original)->GetDriveLetter(), 'C');
    EXPECT_TRUE(As<IPartitionBootInfo>(original)->IsBoot());
    EXPECT_NE(As<IFileSystemPartitionExtendInfo>(original)->GetUsedSectors(), 77);
    EXPECT_EQ(As<IDiskEntry>(disks[0])->GetSignature(), 0x1234abcdu);
    EXPECT_EQ(Allocated(disks[1]).size(), 3u);
    EXPECT_EQ(Allocated(twins[1]).size(), 2u);
    // The removed partition has no twin in the copy any more; its stretch became free.
    EXPECT_EQ(copy->FindItem(model, Allocated(disks[1])[2]), nullptr);

    // A clone of the changed copy carries the change.
    CMomPtr<IManager> second(copy->Clone());
    IManagerItem* again = second->FindItem(copy.Get(), changed);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(As<IFileSystemPartition>(again)->GetLabel(), "CHANGED");
}

TEST_F(LifeTest, ReferencesOnItemsKeepTheirModelAlive) {
    IManagerItem* item = nullptr;
    CMomPtr<IPartitionEntry> held;
    {
        CMomPtr<IManager> copy(model->Clone());
        item = Allocated(Disks(copy.Get())[0])[1];
        held = item;
    }
    // The copy is gone from every holder but the item's reference.
    EXPECT_EQ(held->GetStartSector(), 133120);
    EXPECT_NE(item->GetManager(), nullptr);
}

TEST_F(LifeTest, SelectionFollowsTheSelectCallback) {
    struct Frame {
        std::vector<IManagerItem*> selected;
        bool OnSelect(IManagerItem* item) {
            selected.push_back(item);
            return false;
        }
    } frame;
    CMomPtr<IManager> copy(model->Clone());
    SetManagerSelectItemFunc(copy.Get(), &Frame::OnSelect, &frame);
    IManagerItem* part = Allocated(Disks(copy.Get())[1])[0];
    copy->SetSelectedItem(part);
    EXPECT_EQ(copy->GetSelectedItem(), part);
    ASSERT_EQ(frame.selected.size(), 1u);
    EXPECT_EQ(frame.selected[0], part);
    // A clone selects the twin of the selected item.
    CMomPtr<IManager> again(copy->Clone());
    EXPECT_EQ(again->GetSelectedItem(), again->FindItem(copy.Get(), part));
}

TEST_F(LifeTest, ChangeCallbacksFollowEveryNewCurrentModel) {
    // Callbacks stay registered for the life of the module: the recorder lives as long.
    static ChangeRecorder recorder;
    RegisterDeviceManagerChangeFunc(module, &ChangeRecorder::OnChange, &recorder);

    IManager* created = module->CreateDeviceManager(0);
    ASSERT_EQ(recorder.models.size(), 1u);
    EXPECT_EQ(recorder.models[0], created);
    EXPECT_EQ(module->GetDeviceManager(), created);

    // A rebuild on a worker: called there, and the rebuilt model is what the module answers.
    IManager* rebuilt = nullptr;
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        rebuilt = module->OnlyCreateDeviceManager(0);
    }).join();
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_EQ(recorder.models.size(), 2u);
    EXPECT_EQ(recorder.models[1], rebuilt);
    EXPECT_EQ(recorder.threads[1], worker);
    EXPECT_EQ(module->GetDeviceManager(), rebuilt);

    // Making an earlier model current again: once, with that model; it is still whole.
    CMomPtr<IManager> copy(created->Clone());
    module->SetDeviceManager(copy.Get());
    ASSERT_EQ(recorder.models.size(), 3u);
    EXPECT_EQ(recorder.models[2], copy.Get());
    EXPECT_EQ(module->GetDeviceManager(), copy.Get());
    module->SetDeviceManager(created);
    EXPECT_EQ(recorder.models.back(), created);
    EXPECT_EQ(Disks(created).size(), Standard().disks.size());
    EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
}

TEST(ModelLife, NewDisksAndReplacedImages) {
    TempDir dir;
    const int64_t MiB = 1024 * 1024;
    std::string a = dir.File("a.img"), b = dir.File("b.img");
    MakeSparseFile(a, 16 * MiB);
    MakeSparseFile(b, 16 * MiB);
    ASSERT_EQ(
        RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", a}, nullptr, "label: dos\nstart=2048, type=7\n"),
        0);
    UseDiskTable(dir.Path(), {{a, 512, ""}});
    IDeviceManagerModule* module = DeviceManagerModule();
    IManager* first = module->CreateDeviceManager(0);
    std::vector<IManagerItem*> fresh;
    first->GetNewDisks(fresh);
    EXPECT_TRUE(fresh.empty());
    IManagerItem* oldPartition = Allocated(Disks(first)[0])[0];

    // A second disk appears and the first image is replaced by a GPT one.
    ASSERT_EQ(unlink(a.c_str()), 0);
    MakeSparseFile(a, 8 * MiB);
    ASSERT_EQ(RunTool({"sgdisk", "-n", "1:2048:+2M", a}), 0);
    UseDiskTable(dir.Path(), {{a, 512, ""}, {b, 512, ""}});
    IManager* second = module->OnlyCreateDeviceManager(0);
    ASSERT_NE(second, nullptr);
    second->GetNewDisks(fresh);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_STREQ(As<IDiskEntry>(fresh[0])->GetDeviceName(), "\\\\.\\PHYSICALDRIVE1");
    second->ClearNewDisks();
    fresh.clear();
    second->GetNewDisks(fresh);
    EXPECT_TRUE(fresh.empty());

    // The first model still answers from what it read.
    EXPECT_EQ(As<IDiskDeviceType>(Disks(first)[0])->GetDiskType(), devmodel::kDiskMbr);
    EXPECT_EQ(As<IPartitionEntry>(oldPartition)->GetSectorCount(), 16 * 2048 - 2048);
    EXPECT_EQ(second->FindItem(first, oldPartition), nullptr);
    EXPECT_EQ(As<IDiskDeviceType>(Disks(second)[0])->GetDiskType(), devmodel::kDiskGpt);

    // Images gone altogether: the old models stay whole; reads simply fail.
    ASSERT_EQ(unlink(a.c_str()), 0);
    std::vector<char> sector(512);
    EXPECT_EQ(As<IStorageDevice>(Disks(first)[0])->ReadSectors(sector.data(), 0, 1), 0u);
    EXPECT_EQ(Allocated(Disks(first)[0]).size(), 1u);
}

}  // namespace
