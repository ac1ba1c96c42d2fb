// IRangeDevice: a partition's bytes as a device that the file-system libraries (libext2fs through
// Ext2RangeIo, libntfs-3g through CNtfsVolume) and this library's own file-system code read and
// write, at offsets relative to the partition's start. CProtectedRange is the writable one (its
// writes are staged and reach the disk, through the write record, on Flush); CReadOnlyRange
// serves readers (explorers, checks that write nothing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "writer/InPlaceExport.h"

namespace inplace {

class DW_INPLACE_EXPORT IRangeDevice {
public:
    virtual ~IRangeDevice() = default;
    virtual uint64_t Length() const = 0;
    virtual uint32_t SectorSize() const = 0;
    virtual bool Writable() const = 0;
    // false outside the range, on an I/O error, and for WriteAt on a read-only device
    virtual bool ReadAt(uint64_t at, void* buffer, size_t size) = 0;
    virtual bool WriteAt(uint64_t at, const void* buffer, size_t size) = 0;
    // Makes what was written reach the disk.
    virtual bool Flush() = 0;
};

}  // namespace inplace
