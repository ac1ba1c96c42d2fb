// CImageFileRange: a byte range of an image file as an IRangeDevice, read and written straight
// through (no write record). For the demo-disk maker and the tests, which build images that hold
// nothing yet; the program's own changes of a disk go through inplace::CProtectedRange.
#pragma once

#include <cstdint>
#include <string>

#include "writer/device/IRangeDevice.h"

namespace volfs {

class CImageFileRange : public inplace::IRangeDevice {
public:
    CImageFileRange() = default;
    ~CImageFileRange() override;
    CImageFileRange(const CImageFileRange&) = delete;
    CImageFileRange& operator=(const CImageFileRange&) = delete;

    // Opens length bytes of the file from offset; false when the file cannot be opened or is
    // shorter than the range.
    bool Open(const std::string& image, uint64_t offset, uint64_t length, bool writable, uint32_t sectorSize = 512);

    uint64_t Length() const override { return m_length; }
    uint32_t SectorSize() const override { return m_sectorSize; }
    bool Writable() const override { return m_writable; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override;
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override;
    bool Flush() override;

private:
    int m_fd = -1;
    uint64_t m_offset = 0, m_length = 0;
    uint32_t m_sectorSize = 512;
    bool m_writable = false;
};

}  // namespace volfs
