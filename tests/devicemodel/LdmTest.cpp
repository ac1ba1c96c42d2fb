// The dynamic-disk manager: volumes declared by the sidecar of a dynamic disk, found by
// position and by partition item, their records and extents, dummy volumes opened from
// records, and prepared changes with undo.
#include <gtest/gtest.h>

#include <cstring>

#include "Fixture.h"

using namespace dmtest;

namespace {

struct Record {
    uint8_t bytes[ldm::kRecordSize] = {};
    uint32_t U32(unsigned at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    }
    int64_t I64(unsigned at) const {
        int64_t v;
        std::memcpy(&v, bytes + at, 8);
        return v;
    }
    const uint8_t* Extent(unsigned i) const {
        uint64_t address;
        std::memcpy(&address, bytes + ldm::kRecExtents, 8);
        return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)) + i * ldm::kExtentSize;
    }
    int64_t ExtentOffset(unsigned i) const {
        int64_t v;
        std::memcpy(&v, Extent(i) + ldm::kExtOffset, 8);
        return v;
    }
    int64_t ExtentLength(unsigned i) const {
        int64_t v;
        std::memcpy(&v, Extent(i) + ldm::kExtLength, 8);
        return v;
    }
};

class LdmTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int64_t MiB = 1024 * 1024;
        a = dir.File("dyn0.img");
        b = dir.File("dyn1.img");
        for (const std::string& image : {a, b}) {
            MakeSparseFile(image, 64 * MiB);
            ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, nullptr,
                              "label: dos\nstart=2048, size=20480, type=42\nstart=22528, size=20480, type=42\n"),
                      0);
        }
        // One simple volume on each disk's first partition; a spanned one over both second ones.
        const std::string span = "LdmVolume={0badc0de-0000-4000-8000-000000000001}\nLdmNumber=7\n";
        WriteSidecar(a,
                     "[Disk]\nDynamic=1\n[Volume@1048576]\nLetter=K\nLabel=Simple\nFileSystem=NTFS\n"
                     "UsedBytes=4096000\n[Volume@11534336]\n" +
                         span);
        WriteSidecar(b, "[Disk]\nDynamic=1\n[Volume@11534336]\n" + span);
        UseDiskTable(dir.Path(), {{a, 512, ""}, {b, 512, ""}});
        ILdmManagerModule* module = LdmManagerModule();
        ASSERT_NE(module, nullptr);
        ASSERT_NE(module->GetLdmManager(manager), nullptr);
        ASSERT_TRUE(manager);
    }
    TempDir dir;
    std::string a, b;
    CMomPtr<ILdmManager> manager;
};

TEST_F(LdmTest, SidecarVolumesAndTheirRecords) {
    ILdmVolume* simple = nullptr;
    ASSERT_EQ(manager->FindVolumeByPosition(0, 1048576, &simple), 0);
    CMomPtr<ILdmVolume> holdSimple(simple);
    simple->Release();
    Record r;
    ASSERT_EQ(simple->GetRecord(r.bytes), 0);
    EXPECT_EQ(r.U32(ldm::kRecVolumeType), 7u);
    EXPECT_TRUE(r.U32(ldm::kRecFlags) & ldm::kFlagLdm2);
    EXPECT_EQ(r.U32(ldm::kRecFileSystem), 4u);
    EXPECT_EQ(r.bytes[ldm::kRecDriveLetter], 'K');
    EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes + ldm::kRecLabel), "Simple");
    EXPECT_EQ(r.I64(ldm::kRecUsedBytes), 4096000);
    ASSERT_EQ(r.U32(ldm::kRecExtentCount), 1u);
    EXPECT_EQ(r.ExtentOffset(0), 1048576);
    EXPECT_EQ(r.ExtentLength(0), 20480 * 512);

    // The spanned volume is one volume found from either disk.
    ILdmVolume* fromA = nullptr;
    ILdmVolume* fromB = nullptr;
    ASSERT_EQ(manager->FindVolumeByPosition(0, 11534336, &fromA), 0);
    ASSERT_EQ(manager->FindVolumeByPosition(1, 11534336, &fromB), 0);
    EXPECT_EQ(fromA, fromB);
    Record s;
    ASSERT_EQ(fromA->GetRecord(s.bytes), 0);
    EXPECT_EQ(s.U32(ldm::kRecVolumeType), 3u);
    EXPECT_EQ(s.U32(ldm::kRecExtentCount), 2u);
    EXPECT_TRUE(s.U32(ldm::kRecFlags) & ldm::kFlagNumber);
    EXPECT_EQ(s.U32(ldm::kRecNumber), 7u);
    EXPECT_EQ(s.I64(ldm::kRecValue), 2 * 20480 * 512);
    fromA->Release();
    fromB->Release();
    EXPECT_NE(manager->FindVolumeByPosition(0, 12345, nullptr), 0);

    // Through the device model: the disks are dynamic and the items find their volumes.
    IManager* model = DeviceManagerModule()->CreateDeviceManager(0);
    std::vector<IManagerItem*> disks = Disks(model);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(As<IDiskDeviceType>(disks[0])->GetDiskType(), devmodel::kDiskDynamic | devmodel::kDiskMbr);
    IManagerItem* first = Allocated(disks[0])[0];
    EXPECT_TRUE(As<IFileSystemPartitionExtendInfo>(first)->IsLdmVolume());
    ILdmVolume* found = nullptr;
    ASSERT_EQ(manager->FindVolume(first, &found), 0);
    EXPECT_EQ(found, simple);
    found->Release();
    int number = 0;
    ASSERT_EQ(manager->GetVolumeNumber(Allocated(disks[1])[1], &number), 0);
    EXPECT_EQ(number, 7);

    // A changed sidecar is read again the next time the manager is asked for.
    WriteSidecar(b, "[Disk]\nDynamic=1\n[Volume@11534336]\nLdmNumber=9\n");
    CMomPtr<ILdmManager> again;
    ASSERT_NE(LdmManagerModule()->GetLdmManager(again), nullptr);
    ASSERT_EQ(again->GetVolumeNumber(Allocated(disks[1])[1], &number), 0);
    EXPECT_EQ(number, 9);
}

TEST_F(LdmTest, OpenedRecordsDummiesAndUndo) {
    // A record naming no known volume opens a dummy that RemoveAllDummyVolume drops.
    uint8_t extent[ldm::kExtentSize] = {};
    uint32_t disk = 1;
    int64_t offset = 40 * 1048576, length = 1048576;  // where no declared volume lies
    std::memcpy(extent + ldm::kExtDiskNumber, &disk, 4);
    std::memcpy(extent + ldm::kExtOffset, &offset, 8);
    std::memcpy(extent + ldm::kExtLength, &length, 8);
    Record dummy;
    dummy.bytes[0] = 0x42;
    uint32_t count = 1;
    uint64_t address = reinterpret_cast<uintptr_t>(extent);
    std::memcpy(dummy.bytes + ldm::kRecExtentCount, &count, 4);
    std::memcpy(dummy.bytes + ldm::kRecExtents, &address, 8);
    ILdmVolume* opened = nullptr;
    ASSERT_EQ(manager->OpenVolume(dummy.bytes, &opened), 0);
    opened->Release();
    EXPECT_EQ(manager->FindVolumeByPosition(1, offset, nullptr), 0);
    manager->RemoveAllDummyVolume();
    EXPECT_NE(manager->FindVolumeByPosition(1, offset, nullptr), 0);

    // A change prepared and applied, then undone and redone.
    ILdmVolume* volume = nullptr;
    ASSERT_EQ(manager->FindVolumeByPosition(0, 1048576, &volume), 0);
    EXPECT_EQ(volume->CheckRange(1048576, 2 * 1048576), 0);
    EXPECT_NE(volume->CheckRange(1048576, 0), 0);
    EXPECT_NE(volume->PrepareChange(nullptr, 999, 1), 0);
    ASSERT_EQ(volume->PrepareChange(nullptr, 1048576, 4 * 1048576), 0);
    volume->ApplyChange(123456);
    Record r;
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.ExtentLength(0), 4 * 1048576);
    EXPECT_EQ(r.I64(ldm::kRecValue), 4 * 1048576);
    EXPECT_EQ(r.I64(ldm::kRecUsedBytes), 123456);
    volume->ApplySavedLayout(true);
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.ExtentLength(0), 20480 * 512);
    volume->ApplySavedLayout(false);
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.ExtentLength(0), 4 * 1048576);
    volume->Update(0, 99);
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.I64(ldm::kRecValue), 99);

    // RedoOperation puts a saved record back on the volume it names.
    Record saved = r;
    int64_t older = 5;
    std::memcpy(saved.bytes + ldm::kRecValue, &older, 8);
    ASSERT_EQ(manager->RedoOperation(saved.bytes, nullptr), 0);
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.I64(ldm::kRecValue), 5);
    EXPECT_EQ(r.ExtentLength(0), 4 * 1048576);

    manager->RemoveVolume(volume);
    EXPECT_NE(manager->FindVolumeByPosition(0, 1048576, nullptr), 0);
    volume->Release();
    manager->SetUiThreadId(42);
    manager->Stop();
}

}  // namespace
