// The space a file system that CFileSystemMaker makes marks used while it is new (its
// metadata: tables, bitmaps, journal, log), from the layouts the tools choose by default for
// the options it gives them. What the views show for a queued create or format; after Apply
// the model reads what the file system really holds.
#pragma once

#include <cstdint>

#include "writer/InPlaceExport.h"

namespace inplace {

// Bytes used by a new file system (devmodel code) over `bytes`; 0 for one this build does not
// make or no file system.
DW_INPLACE_EXPORT uint64_t FreshUsedBytes(int fileSystem, uint64_t bytes, uint32_t sectorSize);

}  // namespace inplace
