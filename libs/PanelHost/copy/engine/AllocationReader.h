// Reads which byte ranges of a file system are in use, from the file system's own allocation
// structures: the table of a FAT file system, the cluster bitmap ($Bitmap) of an NTFS volume,
// the block bitmaps of ext2/3/4 (through libext2fs, reading the image at the partition's
// offset). Metadata outside the allocation unit the structures count (FAT's reserved area,
// tables and fixed root directory; NTFS's backup boot sector; ext's boot block) is in use too.
// Reads only; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "CDiskImage.h"
#include "UsedMap.h"

namespace copyengine {

// The code of a copy that takes every byte of its range: content whose allocation this engine
// cannot read (an unknown file system, a reserved partition) is copied whole.
constexpr int kRawContent = -1;

// True for the file-system codes whose allocation this engine reads (FAT12/16/32, NTFS,
// EXT2/3/4).
bool CanReadUsedMap(int fileSystem);

// The used map of the file system of code `fileSystem` in [offset, offset + length) of the
// disk (every byte for kRawContent); false (and the reason) when its structures cannot be
// read or do not fit the range.
bool ReadUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, UsedMap* map,
                 std::string* why);

// One per file system; ReadUsedMap chooses.
bool ReadFatUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, UsedMap* map,
                    std::string* why);
// Where an NTFS volume of `totalSectors` sectors at `offset` keeps its backup boot sector within
// [offset, offset + length): in the sector after the volume (as Windows keeps it), else in the
// range's last sector (where ntfsresize leaves it when the volume ends a part of a cluster
// before its partition does); -1 when neither holds one.
int64_t NtfsBackupBootSector(const CDiskImage& disk, int64_t offset, int64_t length, uint64_t totalSectors,
                             uint32_t bytesPerSector);
bool ReadNtfsUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, UsedMap* map, std::string* why);
bool ReadExtUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, UsedMap* map,
                    std::string* why);

}  // namespace copyengine
