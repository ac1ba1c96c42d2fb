// The dynamic-disk manager's volumes apart from the disks: a declared volume found by position,
// dummy volumes opened from records, and prepared changes with undo. (Volumes read from the
// disks' databases are tested on the Windows-made disks, label dynamic.)
#include <gtest/gtest.h>

#include <cstring>

#include "Fixture.h"

using namespace dmtest;

namespace {

// A raw record buffer read and written through the ldm offsets. memcpy is used because a field at
// an arbitrary byte offset may not be aligned for its type.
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
    // The record holds the address of the extent array, not the extents themselves. Copying a
    // Record therefore shares the array, and this pointer is good only as long as the array lives.
    // The index is not checked against the extent count.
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
    // Gives each test two equal dynamic-type disks and one declared volume. The disk table must
    // name the images before the manager is fetched. A failed ASSERT here makes gtest skip the
    // test body.
    void SetUp() override {
        const int64_t MiB = 1024 * 1024;
        a = dir.File("dyn0.img");
        b = dir.File("dyn1.img");
        for (const std::string& image : {a, b}) {
            MakeSparseFile(image, 64 * MiB);
            // The partitions lie back to back: 2048 + 20480 = 22528. Each is 20480 * 512 =
            // 10485760 bytes, or 10 MiB.
            ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, nullptr,
                              "label: dos\nstart=2048, size=20480, type=42\nstart=22528, size=20480, type=42\n"),
                      0);
        }
        UseDiskTable(dir.Path(), {{a, 512, ""}, {b, 512, ""}});
        ILdmManagerModule* module = LdmManagerModule();
        ASSERT_NE(module, nullptr);
        ASSERT_NE(module->GetLdmManager(manager), nullptr);
        ASSERT_TRUE(manager);
        // One simple volume on disk 0's first partition.
        uint8_t extent[ldm::kExtentSize] = {};
        // The same place as the first partition, in bytes: 2048 * 512 = 1048576. The disk number
        // field is left at zero, which means disk 0.
        const int64_t offset = 1048576, length = 20480 * 512;
        std::memcpy(extent + ldm::kExtOffset, &offset, 8);
        std::memcpy(extent + ldm::kExtLength, &length, 8);
        Record simple;
        simple.bytes[0] = 0x51;
        const uint32_t type = 7, count = 1;
        // The extent array is local, so the address stored in the record is valid only until SetUp
        // returns.
        const uint64_t address = reinterpret_cast<uintptr_t>(extent);
        std::memcpy(simple.bytes + ldm::kRecVolumeType, &type, 4);
        std::memcpy(simple.bytes + ldm::kRecValue, &length, 8);
        std::memcpy(simple.bytes + ldm::kRecExtentCount, &count, 4);
        std::memcpy(simple.bytes + ldm::kRecExtents, &address, 8);
        ASSERT_EQ(manager->DeclareVolume(simple.bytes), 0);
    }
    // Members are destroyed in reverse order, so the manager is released before the folder with
    // its images is removed.
    TempDir dir;
    std::string a, b;
    CMomPtr<ILdmManager> manager;
};

TEST_F(LdmTest, OpenedRecordsDummiesAndUndo) {
    // A record naming no known volume opens a dummy that RemoveAllDummyVolume drops.
    uint8_t extent[ldm::kExtentSize] = {};
    uint32_t disk = 1;
    // 40 MiB is past both partitions, which end at sector 43008, or 21 MiB.
    int64_t offset = 40 * 1048576, length = 1048576;  // where no declared volume lies
    std::memcpy(extent + ldm::kExtDiskNumber, &disk, 4);
    std::memcpy(extent + ldm::kExtOffset, &offset, 8);
    std::memcpy(extent + ldm::kExtLength, &length, 8);
    Record dummy;
    // Differs from the 0x51 of the volume declared in SetUp, so this record does not match it.
    dummy.bytes[0] = 0x42;
    uint32_t count = 1;
    uint64_t address = reinterpret_cast<uintptr_t>(extent);
    std::memcpy(dummy.bytes + ldm::kRecExtentCount, &count, 4);
    std::memcpy(dummy.bytes + ldm::kRecExtents, &address, 8);
    ILdmVolume* opened = nullptr;
    ASSERT_EQ(manager->OpenVolume(dummy.bytes, &opened), 0);
    // The test gives up its reference first, so the lookup that follows shows that the manager
    // keeps the dummy by itself.
    opened->Release();
    EXPECT_EQ(manager->FindVolumeByPosition(1, offset, nullptr), 0);
    manager->RemoveAllDummyVolume();
    EXPECT_NE(manager->FindVolumeByPosition(1, offset, nullptr), 0);

    // A change prepared and applied, then undone and redone.
    ILdmVolume* volume = nullptr;
    // Zero means found. This reference is held until the end of the test, across the removal from
    // the manager.
    ASSERT_EQ(manager->FindVolumeByPosition(0, 1048576, &volume), 0);
    EXPECT_EQ(volume->CheckRange(1048576, 2 * 1048576), 0);
    // An empty range must be refused, and so must a change whose start and length are not whole
    // sectors. The refused change must not get in the way of the valid one after it.
    EXPECT_NE(volume->CheckRange(1048576, 0), 0);
    EXPECT_NE(volume->PrepareChange(nullptr, 999, 1), 0);
    ASSERT_EQ(volume->PrepareChange(nullptr, 1048576, 4 * 1048576), 0);
    // The argument comes back as the used bytes, while the prepared 4 MiB shows up both in the
    // extent and in the record's value.
    volume->ApplyChange(123456);
    Record r;
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.ExtentLength(0), 4 * 1048576);
    EXPECT_EQ(r.I64(ldm::kRecValue), 4 * 1048576);
    EXPECT_EQ(r.I64(ldm::kRecUsedBytes), 123456);
    // true goes back to the layout before the change, 10 MiB, and false forward again to 4 MiB.
    volume->ApplySavedLayout(true);
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.ExtentLength(0), 20480 * 512);
    volume->ApplySavedLayout(false);
    volume->GetRecord(r.bytes);
    EXPECT_EQ(r.ExtentLength(0), 4 * 1048576);
    // Changes the record's value alone; the extent is still 4 MiB when checked at the end of the
    // redo step.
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

    // Removal takes the volume out of the manager's lookup, but the object must last until the
    // Release below.
    manager->RemoveVolume(volume);
    EXPECT_NE(manager->FindVolumeByPosition(0, 1048576, nullptr), 0);
    volume->Release();
    manager->SetUiThreadId(42);
    manager->Stop();
}

}  // namespace
