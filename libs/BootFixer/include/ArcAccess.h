// The accessor the boot library uses to reach the program's device model: where boot.ini
// is, the start sectors of a disk's partitions in ARC order, and one flag per partition.
// The library uses an accessor only during the call it was handed to.
#pragma once

#include <cstdint>
#include <vector>

struct IArcAccess {
    // Full path of boot.ini, or null. Valid until the next call or the accessor's end.
    virtual const char* GetBootIniPath() = 0;
    // Start sectors of the disk's allocated partitions in disk order, or null for an
    // unknown disk. Valid until the next call or the accessor's end.
    virtual const std::vector<int64_t>* GetPartitionOffsets(uint32_t diskNumber) = 0;
    // The library's flag on the partition of that disk that starts at that sector.
    virtual void SetPartitionFlag(uint32_t diskNumber, int64_t startSector, uint32_t flag) = 0;
    virtual uint32_t GetPartitionFlag(uint32_t diskNumber, int64_t startSector) = 0;

protected:
    ~IArcAccess() = default;
};
