// A partition item of the device model, or an unallocated stretch of its disk (type 0).
// Its sectors are those of the partition, counted from the partition's first sector.
#pragma once

#include "DeviceItems.h"
#include "PartitionTypeGuidEditor.h"
#include "ModelData.h"
#include "ModelObject.h"

namespace dm {

// CDiskItem.h includes this header, so including it back would be circular. Methods that look
// inside the disk are therefore defined in the .cpp file.
class CDiskItem;

// One object carries all the interfaces, and Answers decides for each item which of them it admits
// to, so deriving from an interface does not mean that a given item offers it. Getters read a
// single PartData and the simple setters change only that copy. SetExtent goes through the disk,
// and the sector calls reach the disk's image.
class CPartitionItem : public IManagerItem,
                       public IPartitionEntry,
                       public IPartitionEntryEditor,
                       public IPartitionExtentEditor,
                       public IPartitionEntryGPT,
                       public IPartitionTypeGuidEditor,
                       public IPartitionBootInfo,
                       public IVolumeEntryInfo,
                       public IFileSystemPartition,
                       public IFileSystemPartitionEditor,
                       public IFileSystemName,
                       public IFileSystemPartitionExtendInfo,
                       public IFileSystemPartitionExtendInfoEditor,
                       public IStorageDevice {
public:
    using Interfaces =
        MomInterfaces<IManagerItem, IPartitionEntry, IPartitionEntryEditor, IPartitionExtentEditor, IPartitionEntryGPT,
                      IPartitionTypeGuidEditor, IPartitionBootInfo, IVolumeEntryInfo, IFileSystemPartition,
                      IFileSystemPartitionEditor, IFileSystemName, IFileSystemPartitionExtendInfo,
                      IFileSystemPartitionExtendInfoEditor, IStorageDevice>;
    // CVolumeManager::Own compares this string before a static_cast to the partition type, so no
    // other class may return the same name.
    static const char* MomClassName() { return "CPartitionItem"; }

    // The data is copied, so later changes to the caller's PartData do not reach the item. The
    // disk must not be null, as methods use it untested.
    CPartitionItem(CDiskItem* disk, const PartData& data) : m_disk(disk), m_data(data) {}

    IManager* Model();
    // Unallocated space answers only the entry and sector access; the GPT entry only on
    // GPT disks; the volume facets only for partitions that carry a volume.
    bool Answers(const char* name) const;

    // Writing through this reference bypasses the setters' checks: a type of 0 set here makes the
    // item free space, which SetPartitionType refuses.
    PartData& Data() { return m_data; }
    const PartData& Data() const { return m_data; }
    CDiskItem* Disk() const { return m_disk; }

    // IManagerItem
    IManagerItem* GetParent() override;
    // The manager is reached through the disk, so the item stores no model pointer of its own that
    // could disagree with it.
    IManager* GetManager() override { return Model(); }

    // IPartitionEntry
    int64_t GetStartSector() override { return m_data.start; }
    int64_t GetSectorCount() override { return m_data.count; }
    int64_t GetRelativeSectors() override { return m_data.relative; }
    bool IsActive() override { return m_data.active; }
    bool IsPrimary() override { return m_data.primary; }
    uint8_t GetPartitionType() override { return m_data.type; }

    // IPartitionEntryEditor
    void SetActive(bool active) override;
    // Ignored for free space, for GPT partitions and for type 0. There is no return value, so a
    // caller must read the type back to learn whether it changed.
    void SetPartitionType(uint8_t type) override;
    void SetHidden(bool hidden) override;

    // IPartitionExtentEditor
    bool SetExtent(int64_t startSector, int64_t sectorCount) override;

    // IPartitionEntryGPT
    int GetGptKind() override { return m_data.gptKind; }
    void GetPartitionGuid(GUID* guid) override;
    bool IsHidden() override;
    void GetPartitionTypeGuid(GUID* guid) override;
    // IPartitionTypeGuidEditor
    void SetPartitionTypeGuid(const GUID& type) override;
    // The raw bits, including the hidden bit that SetHidden switches and IsHidden tests.
    uint64_t GetAttributes() override { return m_data.attributes; }

    // IPartitionBootInfo
    bool IsSystem() override { return m_data.system; }
    // The system and boot marks are stored as given, independently of the active flag and of each
    // other, with no test that the item is allocated.
    void SetSystem(bool system) override { m_data.system = system; }
    bool IsBoot() override { return m_data.boot; }
    void SetBoot(bool boot) override { m_data.boot = boot; }
    void SetArcFlag(int flag) override { m_data.arcFlag = flag; }
    int GetArcFlag() override { return m_data.arcFlag; }

    // IVolumeEntryInfo
    void SetDriveLetter(char letter) override;
    char GetDriveLetter() override { return m_data.letter; }

    // IFileSystemPartition(+Editor)
    const char* GetLabel() override { return m_data.hasLabel ? m_data.label.c_str() : nullptr; }
    int GetFileSystemType() override { return m_data.fsCode; }
    bool IsUnrecognized() override { return m_data.unrecognized; }
    void SetFileSystemType(int code) override;
    // Kept apart from the file system code: SetFileSystemType leaves this flag as it was, so a
    // caller changing both must set both.
    void SetUnrecognized(bool unrecognized) override { m_data.unrecognized = unrecognized; }
    void SetSizeLimitExceeded(bool exceeded) override { m_data.sizeLimitExceeded = exceeded; }
    void SetLabel(const char* label) override;
    // The pointer belongs to the stored string and stops being valid when SetFileSystemType clears
    // the name for a different code.
    const char* GetFileSystemName() override { return m_data.fsName.empty() ? nullptr : m_data.fsName.c_str(); }

    // IFileSystemPartitionExtendInfo(+Editor)
    int64_t GetUsedSectors() override { return m_data.usedSectors; }
    unsigned GetSectorsPerCluster() override { return m_data.sectorsPerCluster; }
    bool IsLdmVolume() override { return m_data.ldm; }
    int64_t GetVolumeSize() override;
    bool IsCheckSkipped() override { return m_data.skipCheck; }
    unsigned GetStatusFlags() override { return m_data.statusFlags; }
    int64_t GetMinimumSectors() override { return m_data.minimumSectors; }
    int64_t GetMaximumSize() override { return m_data.maximumSize; }
    void GetVolumeGuid(GUID* guid) override;
    // Negative counts are stored as 0, so GetUsedSectors does not return a negative value set
    // here.
    void SetUsedSectors(int64_t sectors) override { m_data.usedSectors = sectors < 0 ? 0 : sectors; }
    // The sign is tested before the conversion, as -1 would otherwise become 4294967295 sectors.
    void SetSectorsPerCluster(int sectors) override { m_data.sectorsPerCluster = sectors < 0 ? 0 : unsigned(sectors); }
    void SetSkipCheck(bool skip) override { m_data.skipCheck = skip; }
    void SetStatusFlags(unsigned flags) override { m_data.statusFlags = flags; }

    // IBlockDevice part of IStorageDevice
    unsigned GetSectorSize() override;
    unsigned ReadSectors(void* buffer, int64_t firstSector, unsigned count) override;
    // Sectors count from the partition's start, and the return value is 0 when the range does not
    // fit inside it.
    unsigned WriteSectors(const void* buffer, int64_t firstSector, unsigned count) override;

private:
    // Borrowed, not owned: the disk holds its partition items in unique_ptrs and so outlives them,
    // even those taken out of its list.
    CDiskItem* m_disk;
    // The item's own copy and its whole state; whether the item counts as allocated is also read
    // from here.
    PartData m_data;
};

using CPartitionObject = CModelObject<CPartitionItem>;

}  // namespace dm
