// CDiskImageRange: a byte range of a CDiskImage as the in-place library's range device, so that
// libext2fs (through inplace::CExt2RangeName) and libntfs-3g (inplace::CNtfsVolume) read and
// write a file system the copy engine works on where it lies, with the engine's own I/O: reads
// from the disk, writes straight to it (no staging, no write record: the engine writes only its
// own copies, which hold nothing until the job publishes them). The disk must outlive the range.
#pragma once

#include "CDiskImage.h"
#include "writer/device/IRangeDevice.h"

namespace copyengine {

class CDiskImageRange : public inplace::IRangeDevice {
public:
    CDiskImageRange(const CDiskImage& disk, int64_t offset, int64_t length, bool writable)
        : m_disk(disk), m_offset(offset), m_length(length), m_writable(writable) {}

    uint64_t Length() const override { return uint64_t(m_length); }
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    bool Writable() const override { return m_writable; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override {
        return Inside(at, size) && m_disk.ReadAt(m_offset + int64_t(at), buffer, size);
    }
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override {
        return m_writable && Inside(at, size) && m_disk.WriteAt(m_offset + int64_t(at), buffer, size);
    }
    bool Flush() override { return !m_writable || m_disk.Sync(); }

private:
    bool Inside(uint64_t at, size_t size) const { return at <= uint64_t(m_length) && size <= uint64_t(m_length) - at; }

    const CDiskImage& m_disk;
    int64_t m_offset;
    int64_t m_length;
    bool m_writable;
};

}  // namespace copyengine
