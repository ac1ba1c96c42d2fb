// The pieces of a conversion from FAT to NTFS that leaves the files' data where it lies: the NTFS
// cluster size that puts FAT's data clusters on NTFS cluster boundaries, the bytes the new NTFS
// takes for itself (what its maker wrote and what its $Bitmap marks), and the NTFS files made
// over the FAT clusters that hold their bytes (claimed in $Bitmap first, then given a runlist
// pointing at them). Only the files whose clusters meet NTFS's own bytes are copied.
// One thread; libntfs-3g's calls are not thread-safe.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "FolderFiles.h"

struct _ntfs_volume;

namespace inplace {
class CScratchImage;
}

namespace panelhost {

struct ByteRun {
    uint64_t at = 0;  // relative to the partition's start
    uint64_t length = 0;
};

// The largest power of two from the sector size up to 4 KiB that divides both the offset of
// FAT's data area in the partition and FAT's cluster size; 0 when there is none.
uint32_t NtfsClusterForFat(uint64_t dataAt, uint32_t fatClusterBytes, uint32_t sectorBytes);

// The bytes the NTFS file system made on scratch (as long as the partition) uses: what its
// maker wrote, the clusters its $Bitmap marks, the backup boot sector, and whatever lies past
// its last whole cluster, with `also` (what else the format writes); in whole clusters, sorted
// and merged. False with the reason when the file system on scratch cannot be read.
bool NtfsOwnBytes(const inplace::CScratchImage& scratch, uint32_t clusterBytes, std::vector<ByteRun> also,
                  std::vector<ByteRun>* own, QString* why);

// Whether [at, at + length) meets one of the sorted runs.
bool Meets(const std::vector<ByteRun>& sorted, uint64_t at, uint64_t length);

// A file whose bytes stay in the FAT clusters they lie in.
struct FileInPlace {
    copyfiles::FolderEntry entry;
    std::vector<ByteRun> runs;  // the file's bytes in order; the last cut to its size
};

// Marks the clusters of every file as in use in the volume's $Bitmap (before anything else is
// made there, so that nothing else is given them). False with the reason when two files share a
// cluster, a cluster lies outside the volume or the bitmap cannot be written.
bool ClaimClusters(_ntfs_volume* volume, const std::vector<FileInPlace>& files, QString* why);

// Makes the file in its folder (which exists) with a $DATA over its runs (claimed before) and
// its modification time. False with the reason.
bool MakeFileOverClusters(_ntfs_volume* volume, const FileInPlace& file, QString* why);

}  // namespace panelhost
