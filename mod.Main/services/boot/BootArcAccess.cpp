// CArcAccess: boot.ini path, partition start sectors and per-partition flags for the boot
// library, over the device model.
#include "BootArcAccess.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/WinDisk.h>

#include "CUIPublic.h"
#include "DiskItemWalk.h"

using namespace hubdisks;

namespace {

// Answers a boot library's questions by walking the disks and partitions of the model handed to
// SetDeviceManager, which has to come before the lookups. Disks are matched by the number at the
// end of their device name, and partitions by start sector. The boot.ini path is sought in three
// forms, from drive letter to volume path to device path. Paths and sector lists are returned as
// pointers into the object, so the next call of the same method overwrites them.
const char kDrivePrefix[] = "\\\\.\\PHYSICALDRIVE";  // 17 characters

// Requires IVolumeEntryInfo as well as the system mark, which lets GetBootIniPath ask the result
// for its drive letter without a null check.
bool IsSystemVolume(IManagerItem* p) {
    IPartitionBootInfo* info = As<IPartitionBootInfo>(p);
    return As<IVolumeEntryInfo>(p) && info && info->IsSystem();
}

}  // namespace

// The prefix is compared without case, so "\\.\PhysicalDrive2" gives 2; a name without the prefix
// gives -1.
int GetPhysicalDriveNumber(const std::string& deviceName) {
    const size_t prefix = sizeof(kDrivePrefix) - 1;
    if (deviceName.size() < prefix || strncasecmp(deviceName.c_str(), kDrivePrefix, prefix) != 0) return -1;
    // The zeroed buffer and the limit of 19 copied characters keep the text terminated for atoi.
    char digits[20] = {};
    std::strncpy(digits, deviceName.c_str() + prefix, sizeof(digits) - 1);
    return std::atoi(digits);
}

// The layout stores byte offsets and the model sectors, so the start is scaled first: sector 2048
// at 512 bytes is looked up as 1048576. Entries numbered 0 are passed over even when their offset
// matches.
int FindLayoutPartitionNumber(IPartitionEntry* partition, const void* layout, unsigned bytesPerSector) {
    if (!partition || !layout || partition->GetPartitionType() == 0) return -1;
    const auto* info = static_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(layout);
    const int64_t offset = partition->GetStartSector() * static_cast<int64_t>(bytesPerSector);
    for (DWORD i = 0; i < info->PartitionCount; ++i) {
        const PARTITION_INFORMATION_EX& entry = info->PartitionEntry[i];
        if (entry.StartingOffset.QuadPart == offset && entry.PartitionNumber != 0)
            return static_cast<int>(entry.PartitionNumber);
    }
    return -1;
}

bool GetGlobalRootPartitionPath(IManagerItem* partition, char buffer[128]) {
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    IDiskDriveLayoutReadWriter* reader = As<IDiskDriveLayoutReadWriter>(disk);
    IDiskEntry* diskEntry = As<IDiskEntry>(disk);
    void* layout = nullptr;
    if (!reader || !reader->ReadDriveLayout(&layout) || !layout) return false;
    const char* name = diskEntry ? diskEntry->GetDeviceName() : nullptr;
    int diskNumber = name ? GetPhysicalDriveNumber(name) : -1;
    int partitionNumber = FindLayoutPartitionNumber(As<IPartitionEntry>(partition), layout, SectorSizeOf(disk));
    // Released only after the search, which reads the buffer; the partition number is already
    // copied out.
    IDiskDriveLayoutReadWriter::ReleaseDriveLayout(layout);
    std::snprintf(buffer, 128, "\\\\?\\GLOBALROOT\\Device\\Harddisk%d\\Partition%d", diskNumber, partitionNumber);
    return true;
}

CArcAccess::CArcAccess() { std::memset(m_path, 0, sizeof(m_path)); }

CArcAccess::~CArcAccess() = default;

void CArcAccess::SetDeviceManager(IManager* model) { m_model = model; }

// The result is null when no form can be built. A drive letter wins, as in "C:\boot.ini"; the
// device path is tried only when there is no volume path at all.
const char* CArcAccess::GetBootIniPath() {
    IManagerItem* system = nullptr;
    ForEachDisk(m_model, [&](IManagerItem* disk) {
        ForEachPartition(disk, [&](IManagerItem* p) {
            if (IsSystemVolume(p)) system = p;
            return system == nullptr;
        });
        // The inner result ends the walk of one disk only; repeating the test here keeps a later
        // disk from replacing the first system volume.
        return system == nullptr;
    });
    if (system) {
        char letter = As<IVolumeEntryInfo>(system)->GetDriveLetter();
        if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) {
            std::snprintf(m_path, sizeof(m_path), "%c:\\boot.ini", letter);
            return m_path;
        }
    }
    if (const char* volume = GetPartitionVolumePath()) {
        // The volume path ends with a backslash; the file name follows it directly.
        std::string base(volume);
        if (!base.empty() && base.back() == '\\') base.pop_back();
        // snprintf returns the length it needed, so a value not below the buffer size means the
        // path was cut and must not be handed out.
        if (std::snprintf(m_path, sizeof(m_path), "%s\\boot.ini", base.c_str()) < static_cast<int>(sizeof(m_path)))
            return m_path;
        return nullptr;
    }
    if (system) {
        char device[128] = {};
        if (GetGlobalRootPartitionPath(system, device) &&
            std::snprintf(m_path, sizeof(m_path), "%s\\boot.ini", device) < static_cast<int>(sizeof(m_path)))
            return m_path;
    }
    return nullptr;
}

// Unlike IsSystemVolume, this asks for a non-zero type byte and not for IVolumeEntryInfo, so it
// can find a partition which that test rejects.
const char* CArcAccess::GetPartitionVolumePath() {
    IVolumeManager* volumes = m_model ? m_model->GetVolumeManager() : nullptr;
    if (!volumes) return nullptr;
    const char* path = nullptr;
    ForEachDisk(m_model, [&](IManagerItem* disk) {
        ForEachPartition(disk, [&](IManagerItem* p) {
            IPartitionBootInfo* info = As<IPartitionBootInfo>(p);
            if (TypeByteOf(p) > 0 && info && info->IsSystem()) {
                path = volumes->GetVolumePath(p);
                return false;
            }
            return true;
        });
        // If the system partition of this disk gave no path, the search goes on with the next
        // disk.
        return path == nullptr;
    });
    return path;
}

IManagerItem* CArcAccess::FindDiskByNumber(unsigned number) {
    IManagerItem* found = nullptr;
    ForEachDisk(m_model, [&](IManagerItem* disk) {
        IDiskEntry* entry = As<IDiskEntry>(disk);
        const char* name = entry ? entry->GetDeviceName() : nullptr;
        if (name && GetPhysicalDriveNumber(name) == static_cast<int>(number)) found = disk;
        return found == nullptr;
    });
    return found;
}

// Values are start sectors, not bytes. Null means the disk was not found, while a disk without
// typed partitions gives an empty list.
const std::vector<int64_t>* CArcAccess::GetPartitionOffsets(uint32_t diskNumber) {
    m_offsets.clear();
    IManagerItem* disk = FindDiskByNumber(diskNumber);
    if (!disk) return nullptr;
    ForEachPartition(disk, [&](IManagerItem* p) {
        IPartitionEntry* entry = As<IPartitionEntry>(p);
        if (entry && entry->GetPartitionType() != 0) m_offsets.push_back(entry->GetStartSector());
        return true;
    });
    return &m_offsets;
}

// Stricter than GetPartitionOffsets: the partition must also offer IVolumeEntryInfo, so a sector
// listed there may find nothing here.
IManagerItem* CArcAccess::FindFlagPartition(uint32_t diskNumber, int64_t startSector) {
    IManagerItem* found = nullptr;
    ForEachPartition(FindDiskByNumber(diskNumber), [&](IManagerItem* p) {
        IPartitionEntry* entry = As<IPartitionEntry>(p);
        if (entry && entry->GetPartitionType() != 0 && As<IVolumeEntryInfo>(p) &&
            entry->GetStartSector() == startSector)
            found = p;
        return found == nullptr;
    });
    return found;
}

// Does nothing when no partition matches or it lacks IPartitionBootInfo.
void CArcAccess::SetPartitionFlag(uint32_t diskNumber, int64_t startSector, uint32_t flag) {
    if (IPartitionBootInfo* info = As<IPartitionBootInfo>(FindFlagPartition(diskNumber, startSector)))
        info->SetArcFlag(static_cast<int>(flag));
}

// A result of 0 can mean a stored 0 or no matching partition; callers cannot tell them apart.
uint32_t CArcAccess::GetPartitionFlag(uint32_t diskNumber, int64_t startSector) {
    IPartitionBootInfo* info = As<IPartitionBootInfo>(FindFlagPartition(diskNumber, startSector));
    return info ? static_cast<uint32_t>(info->GetArcFlag()) : 0;
}
