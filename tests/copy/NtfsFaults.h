// Faults planted in an NTFS volume mounted with libntfs-3g, in the data or the mapping of one
// file the conversion left where it lies: what the conversion's proof of such files must find.
// Apart from the tests that use them, whose headers clash with libntfs-3g's.
#pragma once

#include "NtfsOverFat.h"

struct _ntfs_volume;

namespace faults {

// The last cluster of the file overwritten with other bytes.
bool OverwriteLastCluster(_ntfs_volume* volume, const panelhost::FileInPlace& file);
// The file's first run pointed one cluster further on.
bool MoveFirstRun(_ntfs_volume* volume, const panelhost::FileInPlace& file);
// The file's initialized size made 1000 bytes short of its size (the rest then reads as zeros).
bool CutInitializedSize(_ntfs_volume* volume, const panelhost::FileInPlace& file);

}  // namespace faults
