// A disk item of the device model: the disk's values, its partition items in disk order
// with the unallocated stretches between them, sector access to the disk's image and the
// writers of its partition table. Items taken out of the list stay alive (detached) until
// the model goes.
#pragma once

#include <memory>
#include <vector>

#include "CPartitionItem.h"
#include "DeviceItems.h"
#include "ModelData.h"
#include "ModelObject.h"

namespace platform {
struct DiskLayout;
}

namespace dm {

class CDeviceModel;

class CDiskItem : public IManagerItem,
                  public IDiskEntry,
                  public IDiskGeometry,
                  public IDiskDeviceType,
                  public IDeviceEntry,
                  public IPartitionManager,
                  public IStorageDevice,
                  public IDiskDriveLayoutReadWriter,
                  public IPartitionTableChainWriter,
                  public IPartitionTableLayout,
                  public IDiskTableState,
                  public IPartitionKindEditor,
                  public IDiskOpenState,
                  public IDiskGroupInfo {
public:
    using Interfaces =
        MomInterfaces<IManagerItem, IDiskEntry, IDiskGeometry, IDiskDeviceType, IDeviceEntry, IPartitionManager,
                      IStorageDevice, IDiskDriveLayoutReadWriter, IPartitionTableChainWriter, IPartitionTableLayout,
                      IDiskTableState, IPartitionKindEditor, IDiskOpenState, IDiskGroupInfo>;
    static const char* MomClassName() { return "CDiskItem"; }

    CDiskItem(CDeviceModel* model, const DiskData& data);
    ~CDiskItem();

    IManager* Model();
    bool Answers(const char*) const { return true; }

    DiskData& Data() { return m_data; }
    const DiskData& Data() const { return m_data; }
    // Partition items in disk order (unallocated stretches included).
    const std::vector<CPartitionObject*>& Partitions() const { return m_order; }
    // Sets the allocated partitions (any order; unallocated ones are ignored) and lays the
    // unallocated stretches between them.
    void SetPartitions(const std::vector<PartData>& partitions);
    // A copy of this disk and its partitions for another model.
    CDiskItem* CloneFor(CDeviceModel* model) const;
    // The twin of a partition by position: same start (and, for allocated space, same
    // length); null when none.
    CPartitionObject* FindPartition(int64_t start, int64_t count, bool allocated) const;
    // Model-only style change (devmodel::kDiskGpt or kDiskMbr): every partition leaves
    // the list and the whole usable range becomes unallocated.
    bool ConvertStyle(int type);
    // Model-only move or resize of an allocated partition (IPartitionExtentEditor::SetExtent).
    bool MovePartition(CPartitionItem* partition, int64_t start, int64_t count);

    // IManagerItem
    IManagerItem* GetParent() override { return nullptr; }
    IManager* GetManager() override { return Model(); }

    // IDiskEntry
    int64_t GetTotalSectors() override { return m_data.totalSectors; }
    const char* GetDeviceName() override { return m_data.deviceName.c_str(); }
    const char* GetProductName() override { return m_data.product.empty() ? nullptr : m_data.product.c_str(); }
    int GetDiskKind() override { return m_data.kind; }
    bool HasSystemReserve() override { return m_data.systemReserve; }
    bool IsOnline() override { return m_data.online; }
    uint32_t GetSignature() override { return m_data.signature; }
    void GetDiskGuid(GUID* guid) override;
    void SetSignature(uint32_t signature) override { m_data.signature = signature; }
    int GetDiskNumber() override { return m_data.number; }
    bool IsReadOnly() override { return m_data.readOnly; }
    bool IsVirtualDisk() override { return m_data.virtualDisk; }
    unsigned GetBytesPerSector() override { return m_data.sectorSize; }
    bool HostsVirtualDisk() override { return m_data.hostsVirtualDisk; }
    bool IsUnsupported() override { return m_data.unsupported; }

    // IDiskGeometry
    int64_t GetCylinders() override { return m_data.cylinders; }
    unsigned GetTracksPerCylinder() override { return m_data.tracksPerCylinder; }
    unsigned GetSectorsPerTrack() override { return m_data.sectorsPerTrack; }

    // IDiskDeviceType
    int GetDiskType() override { return m_data.diskType; }

    // IDeviceEntry
    const char* GetDevicePath() override { return m_data.devicePath.c_str(); }

    // IPartitionManager
    IIterator* GetPartitions() override;
    IManagerItem* AddPartition(const void* description, int reserved) override;
    bool RemovePartition(IManagerItem* partition) override;
    void Refresh() override;

    // IBlockDevice part of IStorageDevice: the whole disk.
    unsigned GetSectorSize() override { return m_data.sectorSize; }
    unsigned ReadSectors(void* buffer, int64_t firstSector, unsigned count) override;
    unsigned WriteSectors(const void* buffer, int64_t firstSector, unsigned count) override;

    // IDiskDriveLayoutReadWriter
    bool ReadDriveLayout(void** layout) override;
    bool WriteDriveLayout(const void* buffer, unsigned size) override;

    // IPartitionTableChainWriter
    bool WritePartitionTableChain() override;

    // IPartitionTableLayout
    void GetModelLayout(void* diskLayout) override;

    // IDiskTableState
    unsigned GetTableState() override { return m_data.tableState; }

    // IPartitionKindEditor
    bool SetPartitionKind(IManagerItem* partition, bool logical, int64_t ebrSector, int64_t containerStart,
                          int64_t containerCount) override;
    void GetExtendedContainer(int64_t* start, int64_t* count) override {
        if (start) *start = m_data.extendedCount > 0 ? m_data.extendedStart : 0;
        if (count) *count = m_data.extendedCount;
    }

    // IDiskOpenState
    unsigned GetOpenFailure() override { return m_data.openFailure; }
    int GetSameFileDisk() override { return m_data.sameFileAs; }

    // IDiskGroupInfo
    const char* GetGroupGuid() override { return m_data.groupGuid.c_str(); }
    const char* GetGroupName() override { return m_data.groupName.c_str(); }
    void SetGroup(const char* guid, const char* name) override {
        m_data.groupGuid = guid ? guid : "";
        m_data.groupName = name ? name : "";
    }

    // The layout the model's partitions make (for the table writer).
    void BuildLayout(platform::DiskLayout* layout) const;

private:
    CPartitionObject* Adopt(const PartData& data);
    // Lays unallocated stretches between the allocated partitions; stretch items whose
    // place did not change are kept.
    void LayGaps();
    void AddGaps(int64_t from, int64_t to, bool primary, std::vector<CPartitionObject*>& out,
                 std::vector<CPartitionObject*>& spare);
    bool RangeIsFree(int64_t start, int64_t count, const CPartitionObject* except) const;
    // The MBR rules SetPartitionKind keeps: slots, container, logicals and their boot records.
    bool IsValidMbrLayout() const;
    int PrimarySlotsUsed() const;
    void RenumberPartitions();

    CDeviceModel* m_model;
    DiskData m_data;
    std::vector<std::unique_ptr<CPartitionObject>> m_owned;  // every item ever made
    std::vector<CPartitionObject*> m_order;
};

using CDiskObject = CModelObject<CDiskItem>;

}  // namespace dm
