// Snapshot records of small fake models: disks the walk must skip or keep, sector sizes
// of 0, drive letters with and without a volume, and the record copies.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeviceItems.h"
#include "PartitionSnapshot.h"

namespace {
// Builds an in-memory device model and runs BuildDiskPartInfoList over it, comparing the records
// that come out with what was put in. A Model owns its Disks and a Disk owns its Parts through
// unique_ptr, so the raw pointers returned by the Add calls stay valid as long as the model lives.
// GetInterface decides which abilities an object admits to, and that is how a test takes away a
// geometry or a volume. Iterators are the one kind of object here with a real reference count.
bool Is(const char* name, const char* interfaceName) { return std::strcmp(name, interfaceName) == 0; }

// Lives on the stack or in the fixture: reference calls do nothing.
template <class... Bases>
struct Uncounted : Bases... {
    // Disks and Parts belong to a unique_ptr, so a release that deleted them would destroy them
    // twice. The constant 1 is no count.
    uint32_t AddRefImpl() override { return 1; }
    uint32_t ReleaseImpl() override { return 1; }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "Fake"; }
};

// Hands out a list of borrowed pointers once, front to back. The objects behind them must outlive
// the iterator, which neither references nor frees them.
class Iterator : public IIterator {
public:
    explicit Iterator(std::vector<IObject*> items) : m_items(std::move(items)) {}
    IObject* GetInterface(const char*) override { return this; }
    // The count starts at 0, so the first reference makes it 1 and the matching release deletes
    // the object. A release with no reference before it takes 0 to -1, which the <= 0 test also
    // treats as the end.
    uint32_t AddRefImpl() override { return ++m_refs; }
    uint32_t ReleaseImpl() override {
        if (--m_refs <= 0) delete this;
        return 0;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "FakeIterator"; }
    // Null marks the end. The position stops there, so further calls keep returning null.
    IObject* Next() override { return m_next < m_items.size() ? m_items[m_next++] : nullptr; }

private:
    // Private, so that an iterator can be destroyed only through ReleaseImpl and therefore has to
    // be created with new.
    virtual ~Iterator() = default;
    std::vector<IObject*> m_items;
    size_t m_next = 0;
    int m_refs = 0;
};

class Part : public Uncounted<IManagerItem, IPartitionEntry, IVolumeEntryInfo> {
public:
    Part(IManagerItem* disk, int64_t start, int64_t count, uint8_t type, bool volume, char letter)
        : m_disk(disk), m_start(start), m_count(count), m_type(type), m_volume(volume), m_letter(letter) {}
    // The object has several interface bases, so each cast names the base from which the IObject
    // pointer is taken. A name that matches nothing gives null, meaning the ability is absent.
    IObject* GetInterface(const char* name) override {
        if (Is(name, "1") || Is(name, InterfaceNameOf<IManagerItem>())) return static_cast<IManagerItem*>(this);
        if (Is(name, InterfaceNameOf<IPartitionEntry>())) return static_cast<IPartitionEntry*>(this);
        // One class plays both kinds of partition: without the volume flag this interface is
        // denied, even if a letter was stored.
        if (m_volume && Is(name, InterfaceNameOf<IVolumeEntryInfo>())) return static_cast<IVolumeEntryInfo*>(this);
        return nullptr;
    }
    IManagerItem* GetParent() override { return m_disk; }
    IManager* GetManager() override { return nullptr; }
    int64_t GetStartSector() override { return m_start; }
    int64_t GetSectorCount() override { return m_count; }
    // For a nonzero type the relative sectors equal the start, so start minus relative, for
    // example 2048 - 2048, puts the table at sector 0. Type 0 stands for free space and has no
    // table distance.
    int64_t GetRelativeSectors() override { return m_type ? m_start : 0; }
    // Every fake partition claims to be active, so an inactive flag in a record can only come from
    // the snapshot code itself.
    bool IsActive() override { return true; }
    bool IsPrimary() override { return true; }
    uint8_t GetPartitionType() override { return m_type; }
    void SetDriveLetter(char letter) override { m_letter = letter; }
    char GetDriveLetter() override { return m_letter; }

private:
    IManagerItem* m_disk;
    int64_t m_start, m_count;
    uint8_t m_type;
    bool m_volume;
    char m_letter;
};

class Disk : public Uncounted<IManagerItem, IDiskEntry, IDiskGeometry, IDiskDeviceType, IPartitionManager> {
public:
    Disk(int number, unsigned bytesPerSector, int type, bool geometry)
        : m_number(number), m_bytes(bytesPerSector), m_type(type), m_geometry(geometry) {}
    IObject* GetInterface(const char* name) override {
        if (Is(name, "1") || Is(name, InterfaceNameOf<IManagerItem>())) return static_cast<IManagerItem*>(this);
        if (Is(name, InterfaceNameOf<IDiskEntry>())) return static_cast<IDiskEntry*>(this);
        // A disk built with geometry set to false denies this interface, although the class
        // implements the methods. That is what makes a disk unusable for the walk.
        if (m_geometry && Is(name, InterfaceNameOf<IDiskGeometry>())) return static_cast<IDiskGeometry*>(this);
        if (Is(name, InterfaceNameOf<IDiskDeviceType>())) return static_cast<IDiskDeviceType*>(this);
        if (Is(name, InterfaceNameOf<IPartitionManager>())) return static_cast<IPartitionManager*>(this);
        return nullptr;
    }
    Part* Add(int64_t start, int64_t count, uint8_t type, bool volume = false, char letter = 0) {
        // When the vector grows it moves the unique_ptrs and not the Parts, so pointers returned
        // earlier remain good.
        m_parts.push_back(std::make_unique<Part>(this, start, count, type, volume, letter));
        return m_parts.back().get();
    }
    IManagerItem* GetParent() override { return nullptr; }
    IManager* GetManager() override { return model; }
    // A fixed 1048576 sectors, whatever parts were added. The fake invents no free space: a test
    // that wants some adds a part of type 0.
    int64_t GetTotalSectors() override { return 1 << 20; }
    const char* GetDeviceName() override { return "disk"; }
    const char* GetProductName() override { return "Fake"; }
    int GetDiskKind() override { return 0; }
    bool HasSystemReserve() override { return false; }
    bool IsOnline() override { return true; }
    uint32_t GetSignature() override { return 0; }
    void GetDiskGuid(GUID*) override {}
    void SetSignature(uint32_t) override {}
    int GetDiskNumber() override { return m_number; }
    bool IsReadOnly() override { return false; }
    bool IsVirtualDisk() override { return false; }
    unsigned GetBytesPerSector() override { return m_bytes; }
    bool HostsVirtualDisk() override { return false; }
    bool IsUnsupported() override { return false; }
    int64_t GetCylinders() override { return 1; }
    unsigned GetTracksPerCylinder() override { return 255; }
    unsigned GetSectorsPerTrack() override { return 63; }
    int GetDiskType() override { return m_type; }
    // Each call takes a fresh list of the parts present at that moment; a part added later is not
    // seen by an iterator already handed out.
    IIterator* GetPartitions() override {
        std::vector<IObject*> items;
        for (auto& part : m_parts) items.push_back(static_cast<IManagerItem*>(part.get()));
        return new Iterator(items);
    }
    IManagerItem* AddPartition(const void*, int) override { return nullptr; }
    bool RemovePartition(IManagerItem*) override { return false; }
    void Refresh() override {}

    // Not owned. Model::Add sets it, and until then GetManager answers null.
    IManager* model = nullptr;

private:
    int m_number;
    unsigned m_bytes;
    int m_type;
    bool m_geometry;
    std::vector<std::unique_ptr<Part>> m_parts;
};

class Model : public Uncounted<IManager> {
public:
    IObject* GetInterface(const char*) override { return this; }
    Disk* Add(int number, unsigned bytes = 512, int type = devmodel::kDiskMbr, bool geometry = true) {
        m_disks.push_back(std::make_unique<Disk>(number, bytes, type, geometry));
        m_disks.back()->model = this;
        return m_disks.back().get();
    }
    IIterator* GetDisks() override {
        std::vector<IObject*> items;
        for (auto& disk : m_disks) items.push_back(static_cast<IManagerItem*>(disk.get()));
        return new Iterator(items);
    }
    // There is a single model, so an item is its own counterpart and no search is needed.
    IManagerItem* FindItem(IManager*, IManagerItem* key) override { return key; }
    IManagerItem* GetSelectedItem() override { return nullptr; }
    void SetSelectedItem(IManagerItem*) override {}
    void SelectItem(ISelectItemFunc*) override {}
    IVolumeManager* GetVolumeManager() override { return nullptr; }
    void GetNewDisks(std::vector<IManagerItem*>&) override {}
    void ClearNewDisks() override {}

private:
    std::vector<std::unique_ptr<Disk>> m_disks;
};
}  // namespace

// A disk the walk cannot use (no geometry) or must leave out (dynamic, when not asked for)
// costs only its own record: the disks after it are still listed.
TEST(SnapshotWalk, SkippedDisksDoNotHideLaterOnes) {
    Model model;
    model.Add(0)->Add(2048, 4096, 7, true, 'C');
    model.Add(1, 512, devmodel::kDiskMbr, false)->Add(2048, 4096, 7);
    // A member of a dynamic volume carries its volume, as in the device model.
    model.Add(2, 512, devmodel::kDiskDynamic | devmodel::kDiskMbr)->Add(2048, 4096, 0x42, true);
    // The last disk holds nothing but free space and must still get a record.
    model.Add(3)->Add(63, 1000, 0);

    QVector<CDiskPartInfo> basic;
    BuildDiskPartInfoList(basic, &model, false);
    // Of the disks 0 to 3, disk 1 drops out for its missing geometry and disk 2 for being dynamic.
    // The size is asserted because the lines below index the list.
    ASSERT_EQ(basic.size(), 2);
    EXPECT_EQ(basic[0].diskNumber, 0);
    EXPECT_EQ(basic[1].diskNumber, 3);

    QVector<CDiskPartInfo> all;
    BuildDiskPartInfoList(all, &model, true);
    // Now only disk 1 is missing, so the order is 0, 2, 3 and all[1] is the dynamic disk.
    ASSERT_EQ(all.size(), 3);
    EXPECT_TRUE(all[1].dynamic);
    EXPECT_FALSE(all[1].partitions[0].active) << "no active flag on dynamic disks";
}

// The four parts cover the letter cases: a volume without a letter reads as '*', a volume with one
// keeps it, and a part with no volume interface or of type 0 has letter 0.
TEST(SnapshotWalk, ZeroSectorSizeReadsAs512AndLettersFollowVolumes) {
    Model model;
    Disk* disk = model.Add(5, 0);
    disk->Add(2048, 4096, 7, true, 0);
    disk->Add(6144, 4096, 7, true, 'E');
    disk->Add(10240, 4096, 7, false, 0);
    disk->Add(14336, 100, 0);

    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, &model, true);
    ASSERT_EQ(list.size(), 1);
    const CDiskPartInfo& info = list[0];
    EXPECT_EQ(info.sectorSize, 512);
    ASSERT_EQ(info.partitions.size(), 4);
    EXPECT_EQ(info.partitions[0].driveLetter, '*');
    EXPECT_EQ(info.partitions[1].driveLetter, 'E');
    EXPECT_EQ(info.partitions[2].driveLetter, 0);
    for (const PartInfo& entry : info.partitions) EXPECT_EQ(entry.sectorSize, 512);
    // Sizes are in bytes and use the replaced sector size: 4096 * 512 = 2097152. The raw value of
    // 0 would have made every size 0.
    EXPECT_EQ(info.partitions[0].size, 4096 * 512);
    EXPECT_EQ(info.partitions[3].label, "*");
    EXPECT_EQ(info.partitions[3].index, 3);

    PartInfo copy = info.partitions[0];
    // Zeroed after the first copy, so the 512 expected below can come only from the copy
    // constructor that makes the second one.
    copy.sectorSize = 0;
    PartInfo again(copy);
    EXPECT_EQ(again.sectorSize, 512) << "a copied sector size of 0 reads as 512";
    CDiskPartInfo shared(info);
    CDiskPartInfo assigned;
    // Assigned to an existing object on purpose, which runs operator= and not the copy constructor
    // used for the line with shared.
    assigned = info;
    EXPECT_EQ(shared.partitions.size(), 4);
    EXPECT_EQ(assigned.partitions.size(), 4);
    assigned.Reset();
    EXPECT_TRUE(assigned.partitions.isEmpty());
    EXPECT_EQ(assigned.item, nullptr);
}
