// CEmptyDiskGuide: finds disks that hold nothing of value and could receive the running
// system, solid-state disks first, and tells whether the system partitions, or the whole
// system disk, would fit on the best one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "DwServicesExport.h"

struct IManagerItem;

class DWSERVICES_EXPORT CEmptyDiskGuide {
public:
    // Result states of GetEmptyDisk.
    enum : unsigned { kHoldsSystem = 0, kHoldsDisk = 1, kNoFit = 2, kNoCandidate = 3 };

    // The best empty disk, or null. state: 3 no candidate, 2 none holds the system, 0 holds
    // the system and boot partitions, 1 also the whole system disk. flags: [0] holds the
    // partitions, [1] holds the disk's content, [2] a candidate exists.
    IManagerItem* GetEmptyDisk(unsigned& state, uint8_t flags[3], IManagerItem* preferred);
    bool HasEmptyDisk(std::vector<IManagerItem*>& disks);
    // Why the disk is not counted as a new empty disk, in words ("it is read-only"); empty when
    // it is one. The one rule of the new-disk notice's count and of the guide behind Details.
    QString WhyNotNew(IManagerItem* disk);
    bool CollectEmptyDisks(std::vector<IManagerItem*>& disks, IManagerItem** systemPartition,
                           IManagerItem** bootPartition);
    bool IsCandidateDisk(IManagerItem* disk);
    bool IsQuickPartitionMarked(IManagerItem* disk);
    // True only for a volume known to hold nothing: a reserved or unallocated entry, or a
    // FAT16/FAT32/NTFS volume whose root was listed and held only the system's own names.
    bool IsVolumeEmpty(IManagerItem* partition);
    // "\Device\Harddisk<d>\Partition<p>" (UTF-16, at most 127 units and a terminator).
    void GetPartitionDevicePath(IManagerItem* partition, char16_t buffer[128]);
    int64_t GetRequiredSectors(IManagerItem* partition);
    bool CanHoldSystem(IManagerItem* systemPartition, IManagerItem* bootPartition, IManagerItem* target);
    bool CanHoldDisk(IManagerItem* systemDisk, IManagerItem* target);

    // Whether a disk is solid-state; default: the disk table's setting for the disk.
    using SsdQuery = bool (*)(IManagerItem* disk);
    static void SetSsdQuery(SsdQuery query);
};
