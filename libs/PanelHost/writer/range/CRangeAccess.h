// CRangeAccess: the disk that holds a partition range, opened once through the disk table (the
// one place that opens disks, which refuses block devices it is not allowed), with reads and
// writes by offsets inside the partition. Tools run by CToolRunner reach the disk through this
// descriptor (ToolPath), so what they open is what the disk table checked.
// Writes here are not recorded: they are for bytes that hold nothing yet (a new partition's
// space before its table entry exists). Changes of bytes that matter go through
// CProtectedRange. Not thread-safe; the owner closes the disk when it goes.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "writer/InPlaceExport.h"
#include "writer/range/PartitionRange.h"

namespace inplace {

class DW_INPLACE_EXPORT CRangeAccess {
public:
    CRangeAccess() = default;
    ~CRangeAccess();
    CRangeAccess(const CRangeAccess&) = delete;
    CRangeAccess& operator=(const CRangeAccess&) = delete;

    // Opens the range's disk; false with the last error set (no such disk, refused, read-only,
    // or the disk is no longer the size the range was made for).
    bool Open(const PartitionRange& range, bool forWrite);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // at is relative to the partition's start; false outside the range or on an I/O error.
    bool Read(uint64_t at, void* buffer, size_t size) const;
    bool Write(uint64_t at, const void* buffer, size_t size);
    // Whole-disk offsets, for callers that protect and write table sectors of the same disk.
    bool ReadDisk(uint64_t diskOffset, void* buffer, size_t size) const;
    bool WriteDisk(uint64_t diskOffset, const void* buffer, size_t size);
    // True when the stretch holds no data at all (a hole of a sparse image), so it reads as
    // zeros without being read; false where that is not known (a device, an error).
    bool IsHole(uint64_t at, uint64_t size) const;
    // Makes the writes so far durable.
    bool Flush();

    int Fd() const { return m_fd; }
    // "/proc/self/fd/N": the disk as a path for a tool that inherits the descriptor
    // (CToolRunner::Inherit(Fd())); and the partition's own forms of it for the tools that take
    // an offset: e2fsprogs (e2fsck, tune2fs, resize2fs, debugfs: "...?offset=BYTES") and mtools
    // ("-i" "...@@BYTES").
    QString ToolPath() const;
    QString E2fsprogsPath() const;
    QString MtoolsPath() const;
    const PartitionRange& Range() const { return m_range; }
    // Bytes written through this object.
    uint64_t BytesWritten() const { return m_written; }
    // Stretches (offset, length; relative to the partition's start) whose writes through this
    // object are counted from now on, in place of those named before: a change that must leave
    // them as they are shows it with WatchedBytesWritten() == 0 once it has written.
    void WatchWrites(const std::vector<std::pair<uint64_t, uint64_t>>& stretches);
    // Since WatchWrites, the bytes of the watched stretches that writes through this object
    // changed: the part of a write inside a watched stretch counts whole when it differs anywhere
    // from what the disk held there (or that cannot be read first), and not at all when it rewrites
    // the bytes as they were. Counted before the write, so one that then fails counts as well.
    uint64_t WatchedBytesWritten() const { return m_watchedWritten; }

private:
    PartitionRange m_range;
    int m_fd = -1;
    uint64_t m_written = 0;
    std::map<uint64_t, uint64_t> m_watched;  // disk offset of a watched stretch -> its end; apart
    uint64_t m_watchedWritten = 0;
};

}  // namespace inplace
