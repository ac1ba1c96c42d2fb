// Which file systems this build can make on a partition of a given size: the smallest and largest
// partition each may take on a disk of the given sector size (f = sector size / 512):
//   FAT16  16 MiB x f      ..  sector size x T (T = 8,386,928 sectors of 512 bytes, 4,193,464 of
//                              4096: 65,524 clusters of the largest cluster)
//   FAT32  34 MiB x f      ..  sector size x 0xFFFFFF7F (the 32-bit sector count)
//   NTFS    8 MiB x f      ..  256 TiB (2^32 clusters of 64 KiB)
//   EXT4    8 MiB x f      ..  2^48 - 1 blocks of 4 KiB
// These are the partition size rules the hub's limits use for new partitions, and each lies
// inside what the tools themselves accept (mkfs.fat refuses FAT16 above its cluster limit and
// warns below FAT32's 65,525 clusters; mkntfs refuses below 1 MiB): the create and format dialogs
// offer only what fits, so a table entry is never written for a file system the tool refuses.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/InPlaceExport.h"

namespace inplace {

struct SizeLimits {
    uint64_t minBytes = 0;
    uint64_t maxBytes = 0;  // 0: this build makes no such file system
};

DW_INPLACE_EXPORT SizeLimits LimitsOf(int fileSystem, uint32_t sectorSize);
DW_INPLACE_EXPORT bool FitsFileSystem(int fileSystem, uint64_t bytes, uint32_t sectorSize);
// The file systems this build makes (FAT16, FAT32, NTFS, EXT4), in that order.
DW_INPLACE_EXPORT std::vector<int> MadeFileSystems();

}  // namespace inplace
