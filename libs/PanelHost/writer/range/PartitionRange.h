// PartitionRange: where a partition's bytes lie inside a disk of the disk table, and
// CRangeAccess, the disk opened for work on that range.
//
// The in-place library works on a partition where it lies in its disk image: no copy of the
// partition is made, and no loop device or FUSE mount is used. A range is checked against the
// disk once (MakePartitionRange); every read and write through CRangeAccess is then checked
// against the range, so nothing before or after the partition is touched by mistake.
#pragma once

#include <QString>

#include <cstdint>

#include "writer/InPlaceExport.h"

namespace inplace {

struct PartitionRange {
    int diskNumber = -1;
    uint64_t offset = 0;  // bytes from the disk's start
    uint64_t length = 0;  // bytes
    uint32_t sectorSize = 512;
    uint64_t diskBytes = 0;  // the whole disk's size when the range was made

    uint64_t FirstSector() const { return offset / sectorSize; }
    uint64_t SectorCount() const { return length / sectorSize; }
    uint64_t End() const { return offset + length; }
};

// The range of sectorCount sectors from firstSector on disk diskNumber of the disk table; false
// when the disk is not listed, cannot be opened, or the range does not lie inside it.
DW_INPLACE_EXPORT bool MakePartitionRange(int diskNumber, uint64_t firstSector, uint64_t sectorCount,
                                          PartitionRange* range);

}  // namespace inplace
