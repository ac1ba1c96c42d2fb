// The space a file system leaves free, named to its partition's write record before files are
// copied into it: the blocks its own allocation map (FAT, $Bitmap, ext block bitmaps) marks free
// hold nothing anyone needs once the file system is put back, so what a copy writes there is
// recorded without reading or keeping the old bytes. Called after the file system passed its
// check and before anything is written.
#pragma once

#include <cstdint>

namespace inplace {
class CProtectedRange;
}

namespace copyfiles {

// Reads the allocation of the file system of code fileSystem at the start of range and marks the
// free part of its first fileSystemBytes as unused before the change. False (nothing marked:
// every write then saves the old bytes) when the allocation cannot be read.
bool MarkFreeSpaceUnused(inplace::CProtectedRange& range, int fileSystem, uint64_t fileSystemBytes);

}  // namespace copyfiles
