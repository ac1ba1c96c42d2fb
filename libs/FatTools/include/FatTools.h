// The FAT library's default cluster sizes: how many sectors per cluster a FAT12, FAT16 or
// FAT32 file system of a given size gets when it is formatted without a cluster size.
#pragma once

#include <cstdint>

#if defined(FATTOOLS_BUILD)
#define FATTOOLS_EXPORT __attribute__((visibility("default")))
#else
#define FATTOOLS_EXPORT
#endif

// FAT types as the callers pass them.
enum : int { FATTOOLS_FAT12 = 1, FATTOOLS_FAT16 = 2, FATTOOLS_FAT32 = 3 };

// Default sectors per cluster for a volume of `sectorCount` sectors of `bytesPerSector`
// bytes formatted as `fatType` (1 FAT12, 2 FAT16, 3 FAT32), keeping that type: 0 when the
// type cannot hold a volume of that size (too small or too large), when the type is not
// 1 to 3, or when the sector size is not a power of two from 512 to 4096.
extern "C" FATTOOLS_EXPORT uint32_t GetFileSystemDefaultClusterSizeNotChangeFileSystemType(uint64_t sectorCount,
                                                                                           int fatType,
                                                                                           uint32_t bytesPerSector);
