// Geometry arithmetic, neighbours and the MBR limit of a resize, used space, file probes.
#include "DiskGeometry.h"

#include <cstdio>
#include <string>

#include <platform/WinFile.h>
#include <platform/WinVolume.h>

#include "CUIPublic.h"
#include "DiskItemWalk.h"

using namespace hubdisks;

// Sectors count from 1, hence the final minus 1. With 255 heads and 63 sectors, cylinder 1, head
// 0, sector 1 gives 1 x 255 x 63 + 0 + 1 - 1 = 16065. The 64-bit cylinder comes first, which keeps
// the product in 64 bits.
void ChsToLba(uint32_t heads, uint32_t sectorsPerTrack, int64_t cylinder, int32_t head, int32_t sector, int64_t& lba) {
    lba = cylinder * heads * sectorsPerTrack + static_cast<int64_t>(head) * sectorsPerTrack + sector - 1;
}

void LbaToChs(uint32_t heads, uint32_t sectorsPerTrack, int64_t lba, int64_t& cylinder, int32_t& head,
              int32_t& sector) {
    // Avoids a division by zero. Sector 0 cannot come from a valid conversion, so callers can tell
    // this result apart.
    if (heads == 0 || sectorsPerTrack == 0) {
        cylinder = 0;
        head = 0;
        sector = 0;
        return;
    }
    // Widened so that h * s cannot wrap in 32 bits. For LBA 16128 with 255 heads and 63 sectors:
    // cylinder 16128 / 16065 = 1, head 256 % 255 = 1, sector 0 + 1 = 1.
    const int64_t h = heads, s = sectorsPerTrack;
    cylinder = lba / (h * s);
    head = static_cast<int32_t>((lba / s) % h);
    sector = static_cast<int32_t>(lba % s + 1);
}

bool IsCylinderStart(int32_t head, int32_t sector) { return head == 0 && sector == 1; }

bool IsCylinderEnd(uint32_t heads, uint32_t sectorsPerTrack, int32_t head, int32_t sector) {
    // Heads count from 0 and sectors from 1, so with 255 heads and 63 sectors the end is head 254,
    // sector 63.
    return head == static_cast<int32_t>(heads) - 1 && sector == static_cast<int32_t>(sectorsPerTrack);
}

int64_t AlignUpToCylinderStart(uint32_t, uint32_t, int64_t lba, int, int) { return lba; }
int64_t AlignDownToCylinderEnd(uint32_t, uint32_t, int64_t lba, int, int) { return lba; }
int64_t AlignDownToCylinderStart(uint32_t, uint32_t, int64_t lba, int, int) { return lba; }
int64_t AlignUpToCylinderEnd(uint32_t, uint32_t, int64_t lba, int, int) { return lba; }

// The neighbours are items in walk order, so unallocated stretches count. Partitions are compared
// by pointer, so the argument must be the very item the disk's iterator yields. For A, B, C and
// partition B the result is A and C; at either end of the disk the matching output stays null.
void CUIPublic::FindNeighbourPartitions(IManagerItem*& previous, IManagerItem*& next, IManagerItem* partition) {
    previous = nullptr;
    next = nullptr;
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    IManagerItem* last = nullptr;
    bool seen = false;
    ForEachPartition(disk, [&](IManagerItem* p) {
        if (seen) {
            next = p;
            return false;
        }
        if (p == partition) {
            previous = last;
            seen = true;
        }
        // Updated after the comparison, so at the match last still holds the item before it.
        last = p;
        return true;
    });
    if (!seen) previous = nullptr;
}

bool CUIPublic::ExceedsMbrLimitAfterResize(IManagerItem* partition, int64_t offsetAdjustment, int64_t length,
                                           bool useFreeSpaceBefore) {
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    // Only basic MBR disks have this limit here; GPT, dynamic and unknown styles answer false.
    if (!disk || !entry || !IsMbrDisk(disk)) return false;
    const int64_t sectorSize = SectorSizeOf(disk);
    if (useFreeSpaceBefore) {
        IManagerItem* previous = nullptr;
        IManagerItem* next = nullptr;
        FindNeighbourPartitions(previous, next, partition);
        IPartitionEntry* before = As<IPartitionEntry>(previous);
        // An item before it without a file-system interface is treated as free space: the
        // partition would start that much earlier, so its end moves down by the same number of
        // bytes.
        if (before && HasNoFileSystemInterface(previous)) offsetAdjustment -= before->GetSectorCount() * sectorSize;
    }
    const int64_t end = offsetAdjustment + length + entry->GetStartSector() * sectorSize;
    // The limit is 2^41 bytes, which is 2^32 sectors of 512 bytes. An end exactly there still
    // fits. A start at sector 2048 with a length of 2^41 bytes passes it by 1 MiB.
    return end > 0x20000000000LL;
}

// The answer is in sectors, not bytes: 1 GiB in use at 512 bytes per sector gives 2097152. A
// failure also gives 0, the same as an empty volume.
uint64_t CUIPublic::GetUsedSpace(IManagerItem* item, IManagerItem* partition) {
    if (!item || !partition) return 0;
    IManager* model = item->GetManager();
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    const char* path = volumes ? volumes->GetVolumePath(partition) : nullptr;
    if (!path) return 0;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceA(path, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) ||
        bytesPerSector == 0)
        bytesPerSector = 512;
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(path, &available, &total, &free)) return 0;
    // Uses the volume's whole free space, not available, which may be reduced by the caller's
    // quota.
    return (total.QuadPart - free.QuadPart) / bytesPerSector;
}

bool FileExists(const char* path) {
    if (!path) return false;
    HANDLE handle =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Read straight after the open, before CloseHandle can change it. The value matters only when
    // the open failed.
    DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_UNRECOGNIZED_VOLUME:
    case ERROR_FILE_CORRUPT:
        return false;
    default:
        return true;  // a sharing violation, or any other failure: something is there
    }
}

// Every listed file must be present, and the first one missing ends the search. The folder is
// given without a closing backslash, since the format adds one.
bool IsWindowsFolder(const char* folder) {
    if (!folder) return false;
    static const char* const kFiles[] = {"ntdll.dll", "kernel32.dll", "user32.dll", "gdi32.dll", "ntoskrnl.exe"};
    for (const char* file : kFiles) {
        char path[128];
        // snprintf returns the length the full text needs, so a result of 128 or more means that
        // the path was cut short.
        if (std::snprintf(path, sizeof(path), "%s\\System32\\%s", folder, file) >= static_cast<int>(sizeof(path)))
            return false;  // a folder too long for the path is not taken for a Windows folder
        if (!FileExists(path)) return false;
    }
    return true;
}
