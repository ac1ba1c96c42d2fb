// The engine against a device model that answers less than it should: a disk that cannot be
// read is never converted, a partition item the engine cannot read stops the run instead of
// vanishing from the new table, and the disk ends where its sectors end.
#include <cstring>
#include <vector>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertCodes.h"
#include "DiskStyleConversion.h"
#include "ImageFixture.h"
#include "../support/MissingTool.h"

namespace {

// Answers for every IObject part of a stack object.
#define FAKE_OBJECT(Self)                                                                            \
    IObject* GetInterface(const char* name) override { return MomQueryInterface<Self>(this, name); } \
    uint32_t ReleaseImpl() override { return 1; }                                                    \
    uint32_t AddRefImpl() override { return 1; }                                                     \
    intptr_t Reserved(intptr_t) override { return 0; }                                               \
    const char* GetClassName() override { return #Self; }

// A partition item that answers nothing beyond being an item.
struct BareItem : IManagerItem {
    using Interfaces = MomInterfaces<IManagerItem>;
    FAKE_OBJECT(BareItem)
    IManagerItem* GetParent() override { return parent; }
    // No manager stands behind these items, so the engine has to work from the item, its parent
    // and the interfaces the item answers to.
    IManager* GetManager() override { return nullptr; }
    // Set by the test. Items live by value in the disk's vector and cannot find their owner by
    // themselves.
    IManagerItem* parent = nullptr;
};

// The one heap object among these fakes, so it keeps a real count and deletes itself. The count
// starts at zero: a caller takes a reference with AddRef before walking the list and ends its life
// with Release.
struct ListIterator final : IIterator {
    using Interfaces = MomInterfaces<IIterator>;
    IObject* GetInterface(const char* name) override { return MomQueryInterface<ListIterator>(this, name); }
    uint32_t AddRefImpl() override { return ++refs; }
    uint32_t ReleaseImpl() override {
        if (--refs <= 0) {
            delete this;
            return 0;
        }
        return refs;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "ListIterator"; }
    // Hands out the stored pointer without adding a reference, and null from the end of the list
    // on, which is how a caller's loop stops.
    IObject* Next() override { return at < items.size() ? items[at++] : nullptr; }
    std::vector<IObject*> items;
    size_t at = 0;
    int refs = 0;
};

// A disk with fixed answers except for the fields at its end, which each test sets to build its
// case. It holds one MBR disk, number 0, the same number as the image the fixture makes.
struct FakeDisk : IManagerItem, IDiskEntry, IDiskGeometry, IDiskDeviceType, IDeviceEntry, IPartitionManager {
    using Interfaces =
        MomInterfaces<IManagerItem, IDiskEntry, IDiskGeometry, IDiskDeviceType, IDeviceEntry, IPartitionManager>;
    // The disk is a member of the test fixture, so its count stays at 1 and Release never deletes
    // it.
    FAKE_OBJECT(FakeDisk)
    // IManagerItem
    IManagerItem* GetParent() override { return nullptr; }
    IManager* GetManager() override { return nullptr; }
    // IDiskEntry
    int64_t GetTotalSectors() override { return totalSectors; }
    const char* GetDeviceName() override { return "\\\\.\\PHYSICALDRIVE0"; }
    const char* GetProductName() override { return nullptr; }
    int GetDiskKind() override { return 0; }
    bool HasSystemReserve() override { return false; }
    bool IsOnline() override { return true; }
    uint32_t GetSignature() override { return 0x11223344; }
    void GetDiskGuid(GUID* guid) override { std::memset(guid, 0, sizeof *guid); }
    void SetSignature(uint32_t) override {}
    int GetDiskNumber() override { return 0; }
    bool IsReadOnly() override { return false; }
    bool IsVirtualDisk() override { return false; }
    unsigned GetBytesPerSector() override { return bytesPerSector; }
    bool HostsVirtualDisk() override { return false; }
    bool IsUnsupported() override { return false; }
    // IDiskGeometry
    int64_t GetCylinders() override { return cylinders; }
    // With 63 sectors per track a cylinder has 255 * 63 = 16065 sectors.
    unsigned GetTracksPerCylinder() override { return 255; }
    unsigned GetSectorsPerTrack() override { return 63; }
    // IDiskDeviceType
    int GetDiskType() override { return devmodel::kDiskMbr; }
    // IDeviceEntry
    const char* GetDevicePath() override { return "\\\\.\\PhysicalDrive0"; }
    // IPartitionManager
    IIterator* GetPartitions() override {
        auto* it = new ListIterator;
        // The iterator gets addresses of elements inside the vector, so items must not be resized
        // while an iterator is in use.
        for (BareItem& item : items) it->items.push_back(static_cast<IManagerItem*>(&item));
        return it;
    }
    // The model refuses changes: adding gives null and removing gives false.
    IManagerItem* AddPartition(const void*, int) override { return nullptr; }
    bool RemovePartition(IManagerItem*) override { return false; }
    void Refresh() override {}

    int64_t totalSectors = 0;
    unsigned bytesPerSector = 512;
    int64_t cylinders = 0;
    std::vector<BareItem> items;
};

}  // namespace

class ConvertFakeDisk : public ImageFixture {
protected:
    // The base class comes first because it makes the temporary folder that MakeDisk writes into.
    void SetUp() override {
        ImageFixture::SetUp();
        if (!HaveTool("sfdisk")) DW_MISSING_TOOL() << "sfdisk is missing";
        MakeDisk(64 * 1024 * 1024);
        // One real partition, ending at sector 2048 + 100000 = 102048 of 131072. With a table on
        // the image, a run that rewrites it shows up in the comparison with the copy.
        ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr, "label: dos\nstart=2048, size=100000, type=83\n"));
        // 64 * 2048 = 131072 sectors of 512 bytes, exactly the 64 MiB of the image.
        m_disk.totalSectors = 64 * 2048;
        // 8 * 16065 = 128520 sectors, slightly less than the disk, as whole cylinders usually are.
        m_disk.cylinders = 8;
    }
    FakeDisk m_disk;
};

TEST_F(ConvertFakeDisk, ADiskThatCannotBeReadIsNotConverted) {
    m_disk.bytesPerSector = 0;  // the geometry cannot be used: Attach fails
    // Taken before the conversion, since it is the state the image must still have afterwards.
    const std::string copy = CopyImage();
    EXPECT_EQ(ConvertDiskStyle(static_cast<IManagerItem*>(&m_disk)), uint32_t(CONVERT_ERR_PRECONDITION));
    EXPECT_TRUE(SameAsCopy(copy));
}

TEST_F(ConvertFakeDisk, APartitionItemWithoutEntryStopsTheRun) {
    // Read as "end of the list", the partition would vanish and the disk be re-created empty.
    m_disk.items.resize(1);
    // Only after the resize, which creates the item.
    m_disk.items[0].parent = &m_disk;
    const std::string copy = CopyImage();
    EXPECT_EQ(ConvertDiskStyle(static_cast<IManagerItem*>(&m_disk)), uint32_t(CONVERT_ERR_PARTITIONS));
    EXPECT_TRUE(SameAsCopy(copy));
}

TEST_F(ConvertFakeDisk, TheDiskEndsWhereItsSectorsEnd) {
    m_disk.cylinders = 1000;  // a geometry far larger than the disk
    CMbrGptConverter converter;
    ASSERT_EQ(converter.Attach(static_cast<IManagerItem*>(&m_disk)), 1);
    // 131072 * 512 = 67108864 bytes. The geometry would give 1000 * 16065 * 512 = 8225280000
    // instead.
    EXPECT_EQ(converter.GetDiskSize(), 64 * 1024 * 1024);
    EXPECT_EQ(converter.GetTargetStyle(), 1);
    EXPECT_EQ(converter.GetDiskNumber(), 0u);
}
