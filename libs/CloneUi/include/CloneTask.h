// The clone library's task records: what a disk clone or a partition clone copies, filled by
// the clone manager from a saved task (CVKCloneMgr) and run by the clone progress page. The
// items are borrowed from the device model the task was found in and stay valid while it lives.
#pragma once

#include <cstdint>
#include <vector>

struct IManagerItem;

// One stretch of a disk clone: the sectors from start on, copied to the same place.
struct CopyExtent {
    int64_t start = 0;
    int64_t count = 0;
};

struct COPY_DISK_OPERATION_PARAM {
    int sourceDisk = 0;  // disk numbers of the disk table
    int targetDisk = 0;
    unsigned bytesPerSector = 0;
    int64_t copiedSectors = 0;        // sectors already copied and checked, counted over the extents in order
    std::vector<CopyExtent> extents;  // the stretches to copy, in order
};

struct COPY_PARTITION_OPERATION_PARAM {
    int sourceDisk = 0;
    int64_t sourceStart = 0;  // first sector of the partition on its disk
    int targetDisk = 0;
    int64_t targetStart = 0;
    int64_t sectorCount = 0;  // sectors to copy (the source partition's)
    unsigned bytesPerSector = 0;
    int64_t copiedSectors = 0;  // sectors already copied and checked
};

struct TagCopyDiskParam {
    IManagerItem* sourceDisk = nullptr;
    IManagerItem* targetDisk = nullptr;
    COPY_DISK_OPERATION_PARAM param;
    bool migrateOS = false;  // the clone moves the running system (the target is to boot)
};

struct TagCopyPartitionParam {
    IManagerItem* sourcePartition = nullptr;
    IManagerItem* targetPartition = nullptr;
    COPY_PARTITION_OPERATION_PARAM param;
};

// Clear the records: every scalar zero, every item null, the lists empty.
void InitCopyDiskOperationParam(TagCopyDiskParam& task);
void InitCopyPartitionOperationParam(TagCopyPartitionParam& task);
// Releases the disk record's lists.
void FreeCopyDiskOperationParam(TagCopyDiskParam& task);
