/*
 * Gives bounded reads and writes on one partition of an open disk. Open accepts the disk only if
 * it still matches the range's description. Read and Write take offsets from the partition's
 * start, check them and add the partition's offset; ReadDisk and WriteDisk then do the transfer
 * and are limited only by the disk's size. WriteDisk also counts the bytes changed inside the
 * stretches given to WatchWrites, which needs the range set by Open.
 */
#include "writer/range/CRangeAccess.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/DiskTable.h"

namespace inplace {

CRangeAccess::~CRangeAccess() { Close(); }

bool CRangeAccess::Open(const PartitionRange& range, bool forWrite) {
    // Any earlier disk is let go first, so a failed Open leaves the object closed, and later reads
    // and writes fail.
    Close();
    platform::DiskRecord disk;
    if (!platform::FindDisk(range.diskNumber, &disk)) return false;
    const int fd = platform::OpenDiskImage(disk, forWrite);
    if (fd < 0) return false;
    const int64_t size = platform::DiskImageSize(fd);
    // A different size or sector size means the disk is no longer the one the range was taken
    // from. The offset is compared before it is subtracted, so the subtraction cannot wrap.
    if (size <= 0 || uint64_t(size) != range.diskBytes || range.offset > uint64_t(size) ||
        range.length > uint64_t(size) - range.offset || disk.sectorSize != range.sectorSize) {
        ::close(fd);
        ::SetLastError(ERROR_MEDIA_CHANGED);
        return false;
    }
    m_fd = fd;
    m_range = range;
    return true;
}

void CRangeAccess::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // The -1 keeps a second Close, or the destructor, from closing a descriptor number that may
    // since belong to something else.
    m_fd = -1;
}

bool CRangeAccess::Read(uint64_t at, void* buffer, size_t size) const {
    // Compared by subtraction, because at + size could overflow and pass the check.
    if (at > m_range.length || size > m_range.length - at) return false;
    return ReadDisk(m_range.offset + at, buffer, size);
}

bool CRangeAccess::Write(uint64_t at, const void* buffer, size_t size) {
    if (at > m_range.length || size > m_range.length - at) return false;
    return WriteDisk(m_range.offset + at, buffer, size);
}

bool CRangeAccess::ReadDisk(uint64_t diskOffset, void* buffer, size_t size) const {
    if (m_fd < 0 || diskOffset > m_range.diskBytes || size > m_range.diskBytes - diskOffset) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(diskOffset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the disk ended early, which is a failure too; the buffer may then be partly
        // filled.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the watched set and restarts the count. Stretches come relative to the partition but
// are kept as disjoint start-to-end pairs in disk offsets, so no byte is counted twice in one
// write: 0 to 4096 and 4096 to 8192 become one.
void CRangeAccess::WatchWrites(const std::vector<std::pair<uint64_t, uint64_t>>& stretches) {
    m_watched.clear();
    m_watchedWritten = 0;
    for (const auto& [at, length] : stretches) {
        if (length == 0) continue;
        uint64_t start = m_range.offset + at, end = start + length;
        // Joined with the stretches it meets or touches.
        auto next = m_watched.upper_bound(start);
        // The stretch that starts before this one may reach into it, and upper_bound alone would
        // miss it.
        if (next != m_watched.begin() && std::prev(next)->second >= start) --next;
        while (next != m_watched.end() && next->first <= end) {
            start = std::min(start, next->first);
            end = std::max(end, next->second);
            next = m_watched.erase(next);
        }
        m_watched.emplace(start, end);
    }
}

bool CRangeAccess::WriteDisk(uint64_t diskOffset, const void* buffer, size_t size) {
    if (m_fd < 0 || diskOffset > m_range.diskBytes || size > m_range.diskBytes - diskOffset) return false;
    // Counted before the write (one that fails part way may have changed them all the same), where
    // it changes what they hold: a write of whole 4 KiB cells rewrites the bytes of small clusters
    // beside the ones it changes as they were.
    auto watched = m_watched.upper_bound(diskOffset);
    // Steps back to the last stretch starting at or before the write; the loop skips it if it ends
    // before the write begins.
    if (watched != m_watched.begin()) --watched;
    for (; watched != m_watched.end() && watched->first < diskOffset + size; ++watched) {
        if (watched->second <= diskOffset) continue;
        const uint64_t from = std::max(watched->first, diskOffset);
        // Only the overlap is compared: for a stretch from 4096 to 8192 and 4096 bytes written at
        // 6144, that is 2048 bytes from 6144.
        const size_t length = size_t(std::min(watched->second, diskOffset + size) - from);
        std::vector<uint8_t> held(length);
        // One differing byte counts the whole overlap, and so does an overlap that cannot be read.
        if (!ReadDisk(from, held.data(), length) ||
            std::memcmp(held.data(), static_cast<const uint8_t*>(buffer) + (from - diskOffset), length) != 0)
            m_watchedWritten += length;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(m_fd, in + done, size - done, static_cast<off_t>(diskOffset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Reached only when the whole write went through; a partial one is not added.
    m_written += size;
    return true;
}

// SEEK_DATA gives the first data at or after the start, so the stretch is a hole when that lies at
// or past its end. Errors other than ENXIO answer false, as if there were data.
bool CRangeAccess::IsHole(uint64_t at, uint64_t size) const {
    if (m_fd < 0 || at > m_range.length || size > m_range.length - at) return false;
    const off_t from = static_cast<off_t>(m_range.offset + at);
    const off_t data = ::lseek(m_fd, from, SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data from here to the end of the image
    return uint64_t(data) >= m_range.offset + at + size;
}

bool CRangeAccess::Flush() { return m_fd >= 0 && ::fdatasync(m_fd) == 0; }

// Names the open descriptor, so it works only while the disk is open and in a process that holds
// it under the same number.
QString CRangeAccess::ToolPath() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

// The offset, in bytes, tells e2fsprogs where the file system starts inside the disk; mtools takes
// the same number after @@.
QString CRangeAccess::E2fsprogsPath() const { return ToolPath() + QStringLiteral("?offset=%1").arg(m_range.offset); }

QString CRangeAccess::MtoolsPath() const { return ToolPath() + QStringLiteral("@@%1").arg(m_range.offset); }

}  // namespace inplace
