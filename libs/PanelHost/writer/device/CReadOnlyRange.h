// CReadOnlyRange: a partition range opened for reading only, as an IRangeDevice (for readers
// such as a file browser or a check that writes nothing). Not thread-safe.
#pragma once

#include "writer/device/IRangeDevice.h"
#include "writer/range/CRangeAccess.h"

namespace inplace {

class DW_INPLACE_EXPORT CReadOnlyRange : public IRangeDevice {
public:
    // False with the last error set when the disk cannot be opened.
    bool Open(const PartitionRange& range) { return m_access.Open(range, false); }
    uint64_t Length() const override { return m_access.Range().length; }
    uint32_t SectorSize() const override { return m_access.Range().sectorSize; }
    bool Writable() const override { return false; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override { return m_access.Read(at, buffer, size); }
    bool WriteAt(uint64_t, const void*, size_t) override { return false; }
    bool Flush() override { return true; }

private:
    CRangeAccess m_access;
};

}  // namespace inplace
