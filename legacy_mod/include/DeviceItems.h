// The facets of the device model's items, each asked of an item by interface name
// (InterfaceCast<IDiskEntry>(item)); a facet the item lacks comes back null. Disk items
// answer IManagerItem, IDiskEntry, IDiskGeometry, IDiskDeviceType, IDeviceEntry,
// IPartitionManager, IStorageDevice, IDiskDriveLayoutReadWriter, IPartitionTableChainWriter,
// IPartitionTableLayout and IPartitionKindEditor. Unallocated stretches answer IManagerItem, IPartitionEntry and
// IStorageDevice only. Partitions answer IManagerItem, IPartitionEntry,
// IPartitionEntryEditor, IPartitionExtentEditor, IPartitionBootInfo,
// IFileSystemPartition(+Editor) and
// IStorageDevice (sectors counted from the partition's first sector); those that carry a
// volume (all but containers, reserved and LDM-metadata partitions) also answer
// IVolumeEntryInfo and IFileSystemPartitionExtendInfo(+Editor); on a GPT disk they answer
// IPartitionEntryGPT. Pointers handed out are borrowed and stay valid while the model that
// owns the item lives (a reference taken on an item is one on its model); texts stay valid
// until the item is changed. Iterators start without a reference: hold them in a CMomPtr.
#pragma once

#include <cstdint>

#include "DeviceModel.h"

struct GUID;  // platform/WinTypes.h

// Value conventions of the model.
namespace devmodel {
// IDiskDeviceType::GetDiskType bits. 0 = no partition table (uninitialised disk).
enum DiskTypeBits : int { kDiskDynamic = 1, kDiskGpt = 2, kDiskMbr = 4, kDiskSuperFloppy = 8 };

// IFileSystemPartition::GetFileSystemType codes (index into the file-system name table).
enum FileSystemCode : int {
    kFsNotUsed = 0,
    kFsFat12 = 1,
    kFsFat16 = 2,
    kFsFat32 = 3,
    kFsNtfs = 4,
    kFsExt2 = 5,
    kFsExt3 = 6,
    kFsUnformatted = 7,  // a partition whose first sectors hold no file system
    kFsOther = 8,        // a file system probed but not in this table (swap, xfs, btrfs, exFAT ...)
    kFsOther9 = 9,
    kFsUnformatted10 = 10,
    kFsBitLocker = 11,
    kFsOther12 = 12,
    kFsReFS = 13,
    kFsFat32BitLockerUnlocked = 14,
    kFsFat32BitLockerLocked = 15,
    kFsNtfsBitLockerUnlocked = 16,
    kFsNtfsBitLockerLocked = 17,
    kFsExFatBitLockerUnlocked = 18,
    kFsExFatBitLockerLocked = 19,
    kFsReFSBitLockerUnlocked = 20,
    kFsReFSBitLockerLocked = 21,
    kFsExt4 = 22,
    kFsUnknown = 23,
    kFsNotRecognized = 255,  // partition description value "not recognised"
};

// IPartitionEntryGPT::GetGptKind values.
enum GptKind : int {
    kGptUnused = 0,
    kGptEfiSystem = 1,
    kGptReserved = 2,  // Microsoft reserved partition
    kGptData = 3,      // basic data and any other type the model does not know as special
    kGptLdmMetadata = 4,
    kGptLdmData = 5,
    kGptRecovery = 6,
    kGptUnknown = 7,
};

// IPartitionEntry::GetPartitionType values with a meaning of their own.
enum PartitionTypeByte : uint8_t {
    kTypeUnallocated = 0x00,
    kTypeExtended = 0x05,
    kTypeExtendedLba = 0x0F,
    kTypeLdm = 0x42,
    kTypeGpt = 0xEE,  // every partition of a GPT disk
};

// True for the hidden forms of the MBR types (0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E): the one
// list of hidden MBR partitions that the model, the conversion, the operation library and the
// views share.
constexpr bool IsHiddenMbrType(uint8_t type) {
    switch (type) {
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x17:
    case 0x1B:
    case 0x1C:
    case 0x1E:
        return true;
    default:
        return false;
    }
}

// IDiskTableState::GetTableState bits: what reading the disk's partition table found.
enum TableStateBits : unsigned {
    kTableSound = 0,
    // The table is there but cannot be read (both GPT copies corrupt, entries past the end or
    // overlapping, a broken EBR chain): the disk is not empty. It is also unsupported
    // (IDiskEntry::IsUnsupported), and nothing that writes its table is offered.
    kTableDamaged = 1,
    // The primary GPT is corrupt; the partitions come from the backup copy. Nothing is
    // repaired on disk until the user applies an operation that writes the table.
    kTableFromBackupGpt = 2,
    // The GPT's backup header is not at the disk's last sector: the disk grew since the table
    // was written, and the room past the old end is not usable until the table is rewritten.
    kTableDiskGrown = 4,
};

// IDiskOpenState::GetOpenFailure values: why the image a disk of the table names could not
// be read at all. Such a disk is offline and unsupported, has no size and no items, and
// nothing is offered on it.
enum DiskOpenFailure : unsigned {
    kDiskOpened = 0,
    kDiskImageMissing = 1,           // nothing at the path the table names
    kDiskImageIsFolder = 2,          // a folder
    kDiskImageIsNoFile = 3,          // a character device, a FIFO or a socket (/dev/zero ...)
    kDiskBlockDeviceNotAllowed = 4,  // a block device without the table's allow flag
    kDiskImageDenied = 5,            // the image may not be opened
    kDiskImageEmpty = 6,             // smaller than one sector (a 0-byte file)
    kDiskImageUnreadable = 7,        // opened, but its size or first sectors cannot be read
    kDiskImageSameFile = 8,          // the file of an earlier disk of the table (a second name for it)
};

// IFileSystemPartitionExtendInfo::GetStatusFlags bits.
enum StatusFlags : unsigned {
    kStatusCheckFailed = 0x31,  // set by a failed file-system check
    kStatusNotCheckable = 0x10,
};

// Size of the partition description IPartitionManager::AddPartition takes.
constexpr unsigned kPartitionDescriptionSize = 1136;
}  // namespace devmodel

// The fixed-layout partition description IPartitionManager::AddPartition accepts (1136
// bytes, packed, little-endian). Callers may pass any buffer with this layout.
#pragma pack(push, 1)
struct DevicePartitionDescription {
    int32_t fileSystem;  // 0: file-system code; 255 = not recognised
    uint8_t pad4[4];
    int64_t startSector;  // 8
    int64_t endSector;    // 16, inclusive
    int64_t usedSectors;  // 24
    char label[1028];     // 32, NUL-terminated
    uint8_t driveLetter;  // 1060, 0 = none
    uint8_t primary;      // 1061, 1 primary, 0 logical
    uint8_t pad1062[2];
    int32_t sectorsPerCluster;  // 1064
    int32_t bytesPerSector;     // 1068, 0 = the disk's
    int32_t reserved1072;       // 1072
    int32_t gptKind;            // 1076
    uint8_t fromSnapshot;       // 1080
    uint8_t pad1081[3];
    uint8_t volumeId[16];  // 1084, dynamic-volume identifier
    uint8_t ldmFlag;       // 1100
    uint8_t pad1101[3];
    int64_t ldmValue;  // 1104
    int32_t ldmType;   // 1112
    uint8_t pad1116[4];
    int64_t reserved1120;  // 1120
    uint8_t reserved1128;  // 1128
    uint8_t reserved1129;  // 1129
    uint8_t pad1130[6];
};
#pragma pack(pop)
static_assert(sizeof(DevicePartitionDescription) == devmodel::kPartitionDescriptionSize, "partition description");

// A disk.
struct IDiskEntry : IObject {
    virtual int64_t GetTotalSectors() = 0;
    // "\\.\PHYSICALDRIVE<n>": the disk's identity across models (compared as text).
    virtual const char* GetDeviceName() = 0;
    // Product text (UTF-8), or null.
    virtual const char* GetProductName() = 0;
    // 4 = storage-space disk; 0 otherwise.
    virtual int GetDiskKind() = 0;
    // True when the disk keeps room of its own for a system reserve.
    virtual bool HasSystemReserve() = 0;
    virtual bool IsOnline() = 0;
    // MBR disk signature; 0 = none (and on GPT disks).
    virtual uint32_t GetSignature() = 0;
    // GPT disk identifier; all zero on other disks.
    virtual void GetDiskGuid(GUID* guid) = 0;
    // Stores a new MBR signature in the model (not on the disk).
    virtual void SetSignature(uint32_t signature) = 0;
    virtual int GetDiskNumber() = 0;
    virtual bool IsReadOnly() = 0;
    virtual bool IsVirtualDisk() = 0;
    virtual unsigned GetBytesPerSector() = 0;
    virtual bool HostsVirtualDisk() = 0;
    // True when the disk's partition table cannot be used (corrupt, overlapping entries,
    // entries past the disk's end, a sector size the model does not handle). Such a
    // disk lists one unallocated stretch and nothing else.
    virtual bool IsUnsupported() = 0;
};

// What reading a disk's partition table found (devmodel::TableStateBits), for the views to
// tell the user; kTableSound for a disk read as it should be or without a table.
struct IDiskTableState : IObject {
    virtual unsigned GetTableState() = 0;
};

// Whether the disk's image could be opened at all (devmodel::DiskOpenFailure), for the views
// to tell the user why a disk shows nothing; kDiskOpened for every readable disk.
struct IDiskOpenState : IObject {
    virtual unsigned GetOpenFailure() = 0;
    // kDiskImageSameFile: the number of the disk whose file this disk's image is; -1 otherwise.
    virtual int GetSameFileDisk() = 0;
};

// The dynamic-disk group of a dynamic disk, for the views to tell the groups apart: its GUID and
// its name (UTF-8), both empty on a basic disk or where no database was read. A queued
// conversion to dynamic sets the group the disk will be in.
struct IDiskGroupInfo : IObject {
    virtual const char* GetGroupGuid() = 0;
    virtual const char* GetGroupName() = 0;
    virtual void SetGroup(const char* guid, const char* name) = 0;
};

// Geometry as the firmware would report it (255 heads, 63 sectors per track).
struct IDiskGeometry : IObject {
    virtual int64_t GetCylinders() = 0;
    virtual unsigned GetTracksPerCylinder() = 0;
    virtual unsigned GetSectorsPerTrack() = 0;
    virtual unsigned GetBytesPerSector() = 0;
};

// Disk style bits (devmodel::DiskTypeBits): 1 dynamic, 2 GPT, 4 MBR; 0 no table.
struct IDiskDeviceType : IObject {
    virtual int GetDiskType() = 0;
};

// The device path a disk is opened by with CreateFileA ("\\.\PhysicalDrive<n>").
struct IDeviceEntry : IObject {
    virtual const char* GetDevicePath() = 0;
};

// A disk's partition items.
struct IPartitionManager : IObject {
    // Iterator over the partition items in disk order, unallocated stretches included
    // (the caller releases it). Extended containers are not items; their logical
    // partitions are.
    virtual IIterator* GetPartitions() = 0;
    // Creates a partition in the model from a partition description
    // (DevicePartitionDescription) over unallocated space; null when the range is not
    // free, not on the disk, or a fifth primary partition would be needed. A logical
    // partition needs at least one free sector before it (its boot record); when the disk
    // has no extended container, one is made over the free stretch it lies in.
    virtual IManagerItem* AddPartition(const void* description, int reserved) = 0;
    // Takes a partition out of the model (its range becomes unallocated). The item stays
    // valid (detached) while the model lives.
    virtual bool RemovePartition(IManagerItem* partition) = 0;
    // Merges neighbouring unallocated stretches and renumbers the list.
    virtual void Refresh() = 0;
};

// Turns partitions of a basic MBR disk primary or logical; asked of a disk item.
struct IPartitionKindEditor : IObject {
    // Makes `partition` logical (its boot record at ebrSector) or primary (ebrSector unused),
    // with the disk's extended container from containerStart over containerCount sectors
    // (count 0: no container). The other partitions keep their places and boot records.
    // False, and the model unchanged, when that is no valid MBR layout: more than four primary
    // slots, a logical partition or its boot record outside the container, a boot record on a
    // partition or another boot record, a primary partition inside the container, a container
    // outside the disk's usable range.
    virtual bool SetPartitionKind(IManagerItem* partition, bool logical, int64_t ebrSector, int64_t containerStart,
                                  int64_t containerCount) = 0;
    // The extended container's first sector and sector count (both 0 without one).
    virtual void GetExtendedContainer(int64_t* start, int64_t* count) = 0;
};

// A partition item or an unallocated stretch (type 0).
struct IPartitionEntry : IObject {
    virtual int64_t GetStartSector() = 0;
    virtual int64_t GetSectorCount() = 0;
    // Start relative to the table that describes the entry (the EBR of a logical
    // partition; sector 0 otherwise; 0 for unallocated space).
    virtual int64_t GetRelativeSectors() = 0;
    virtual bool IsActive() = 0;
    // False for logical partitions and unallocated space inside the extended container.
    virtual bool IsPrimary() = 0;
    // MBR type byte; 0 unallocated; 0xEE on a GPT disk.
    virtual uint8_t GetPartitionType() = 0;
};

// Changes to a partition entry in the model.
struct IPartitionEntryEditor : IObject {
    virtual void SetActive(bool active) = 0;
    virtual void SetPartitionType(uint8_t type) = 0;
    // MBR: toggles the hidden bit (0x10) of a hideable type; GPT: attribute bit 62.
    virtual void SetHidden(bool hidden) = 0;
};

// Moves or resizes a partition in the model (not on the disk).
struct IPartitionExtentEditor : IObject {
    // Gives the partition a new first sector and length. False, with nothing changed, when the
    // range leaves the disk's usable space, meets another partition, a primary partition would
    // meet the extended container, or a logical partition would leave its container or lose the
    // room for its boot record (a logical partition keeps the distance to its boot record).
    virtual bool SetExtent(int64_t startSector, int64_t sectorCount) = 0;
};

// A GPT partition's entry.
struct IPartitionEntryGPT : IObject {
    // devmodel::GptKind.
    virtual int GetGptKind() = 0;
    // Unique partition GUID.
    virtual void GetPartitionGuid(GUID* guid) = 0;
    // Attribute bit 62 (hidden).
    virtual bool IsHidden() = 0;
    // Partition type GUID and the 64-bit attributes as the table holds them.
    virtual void GetPartitionTypeGuid(GUID* guid) = 0;
    virtual uint64_t GetAttributes() = 0;
};

// Boot flags: IsSystem = holds the boot manager, IsBoot = holds the running Windows.
struct IPartitionBootInfo : IObject {
    virtual bool IsSystem() = 0;
    virtual void SetSystem(bool system) = 0;
    virtual bool IsBoot() = 0;
    virtual void SetBoot(bool boot) = 0;
    // A value the boot library keeps on the item; 0 until set.
    virtual void SetArcFlag(int flag) = 0;
    virtual int GetArcFlag() = 0;
};

// The drive letter of a partition's volume ('A'..'Z', 0 = none).
struct IVolumeEntryInfo : IObject {
    virtual void SetDriveLetter(char letter) = 0;
    virtual char GetDriveLetter() = 0;
};

// The file system on a partition.
struct IFileSystemPartition : IObject {
    // Volume label (UTF-8), or null when it has none.
    virtual const char* GetLabel() = 0;
    // devmodel::FileSystemCode.
    virtual int GetFileSystemType() = 0;
    // True when the content was not recognised as a file system this program handles.
    virtual bool IsUnrecognized() = 0;
};

// The file system's own name where its code's name is a shared one: "exFAT" for a partition
// of code 8 (whose name in the code table is "Other"); null when the code's name is the name.
struct IFileSystemName : IObject {
    virtual const char* GetFileSystemName() = 0;
};

struct IFileSystemPartitionEditor : IObject {
    virtual void SetFileSystemType(int code) = 0;
    virtual void SetUnrecognized(bool unrecognized) = 0;
    virtual void SetSizeLimitExceeded(bool exceeded) = 0;
    // Null or "" clears the label.
    virtual void SetLabel(const char* label) = 0;
};

// Further file-system facts.
struct IFileSystemPartitionExtendInfo : IObject {
    virtual int64_t GetUsedSectors() = 0;
    virtual unsigned GetSectorsPerCluster() = 0;
    // True for a volume of a dynamic disk.
    virtual bool IsLdmVolume() = 0;
    // Size of the volume in bytes.
    virtual int64_t GetVolumeSize() = 0;
    // True when a file-system check is to be skipped for this partition.
    virtual bool IsCheckSkipped() = 0;
    // devmodel::StatusFlags bits.
    virtual unsigned GetStatusFlags() = 0;
    // Smallest size the file system can shrink to, in sectors; 0 = unknown.
    virtual int64_t GetMinimumSectors() = 0;
    // Largest size the file system can grow to, in bytes; 0 = unknown.
    virtual int64_t GetMaximumSize() = 0;
    // The volume GUID (from the volume table); all zero without one.
    virtual void GetVolumeGuid(GUID* guid) = 0;
};

struct IFileSystemPartitionExtendInfoEditor : IObject {
    virtual void SetUsedSectors(int64_t sectors) = 0;
    virtual void SetSectorsPerCluster(int sectors) = 0;
    virtual void SetSkipCheck(bool skip) = 0;
    virtual void SetStatusFlags(unsigned flags) = 0;
};

// Reads and writes a disk's layout as DRIVE_LAYOUT_INFORMATION_EX (platform/WinDisk.h).
struct IDiskDriveLayoutReadWriter : IObject {
    // Reads the layout from the disk into a new buffer (*layout); the caller releases it
    // with ReleaseDriveLayout. False (and *layout null) on failure.
    virtual bool ReadDriveLayout(void** layout) = 0;
    // Writes the layout in buffer (size bytes available) to the disk.
    virtual bool WriteDriveLayout(const void* buffer, unsigned size) = 0;

    static void ReleaseDriveLayout(void* layout) { delete[] static_cast<uint8_t*>(layout); }
};

// Writes the disk item's partitions, as the model holds them, to the disk as its table
// (GPT on a GPT disk, MBR and EBR chain otherwise).
struct IPartitionTableChainWriter : IObject {
    virtual bool WritePartitionTableChain() = 0;
};

// The partition table a disk item holds in the model, the one IPartitionTableChainWriter would
// write, as the platform's layout record (platform::DiskLayout, platform/PartitionTableIO.h):
// for operations that write the table themselves later, possibly in another run.
struct IPartitionTableLayout : IObject {
    virtual void GetModelLayout(void* diskLayout) = 0;
};

// Drive letters and volume paths of a model's partitions (the platform's volume table).
struct IVolumeManager : IObject {
    // "\\?\Volume{guid}\" (closing backslash), or null without a volume.
    virtual const char* GetVolumePath(IManagerItem* partition) = 0;
    // True when the letter is taken by a mounted volume in the volume table.
    virtual bool IsDriveLetterUsed(char letter) = 0;
    // Bit n set = letter 'A' + n is in use by the volume table or an item of the model.
    virtual uint32_t GetUsedDriveLetters() = 0;
    // Removes the partition's letter from the volume table (the item keeps its letter).
    virtual bool RemoveDriveLetter(IManagerItem* partition) = 0;
    // The letter the volume table gives the partition's volume, 0 = none.
    virtual char GetMountedDriveLetter(IManagerItem* partition) = 0;
    virtual bool DismountVolume(IManagerItem* partition) = 0;
    // Gives the partition's volume the item's letter (IVolumeEntryInfo) in the volume table.
    virtual bool AssignDriveLetter(IManagerItem* partition) = 0;
    // A handle on the partition's volume (mode 1 read, 2 read/write), or
    // INVALID_HANDLE_VALUE (-1); closed with CloseVolume.
    virtual void* OpenVolume(IManagerItem* partition, int mode) = 0;
    virtual void CloseVolume(void* handle) = 0;
    // The same two under the names the hub uses.
    virtual void* OpenVolumeHandle(IManagerItem* partition, int mode) = 0;
    virtual void CloseVolumeHandle(void* handle) = 0;
    // A number that names the partition's volume for the "Device" module; 0 = none.
    virtual int GetVolumeNumber(IManagerItem* partition) = 0;
    // Gives the item the first free letter from C (item and volume table); the letter
    // goes to *letter when asked. False when none is free.
    virtual bool PickDriveLetter(IManagerItem* partition, char* letter = nullptr) = 0;
    // Gives the item this letter when it is free; false when taken or invalid.
    virtual bool SetVolumeLetter(IManagerItem* partition, char letter) = 0;
};

// Module "Device".
struct IDeviceModule : IObject {
    // Looks up a volume by the number IVolumeManager::GetVolumeNumber gave: 1 when the
    // volume is known and online, 0 otherwise.
    virtual int QueryVolume(int reserved, int volumeNumber) = 0;
};
