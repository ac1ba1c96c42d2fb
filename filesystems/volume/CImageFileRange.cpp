/*
 * Maps positions in a fixed window of a regular file to file offsets by adding the window's start.
 * Open checks the window against the file's size once; after a failed Open no descriptor is held,
 * so reads, writes and flushes return false.
 */
#include "CImageFileRange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace volfs {

CImageFileRange::~CImageFileRange() {
    if (m_fd >= 0) close(m_fd);
}

bool CImageFileRange::Open(const std::string& image, uint64_t offset, uint64_t length, bool writable,
                           uint32_t sectorSize) {
    if (m_fd >= 0) close(m_fd);
    m_fd = open(image.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // The sum is tested for wrapping first, since a wrapped end would look small and pass the size
    // test.
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || offset + length < offset ||
        offset + length > static_cast<uint64_t>(st.st_size)) {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        return false;
    }
    m_offset = offset;
    m_length = length;
    m_writable = writable;
    m_sectorSize = sectorSize;
    return true;
}

bool CImageFileRange::ReadAt(uint64_t at, void* buffer, size_t size) {
    // Testing at first keeps the subtraction from going below zero: with length 100, at 90 leaves
    // 10, so size 20 is refused.
    if (m_fd < 0 || at > m_length || size > m_length - at) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(m_fd, out + done, size - done, static_cast<off_t>(m_offset + at + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance cut short after Open; the buffer may be
        // partly filled.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CImageFileRange::WriteAt(uint64_t at, const void* buffer, size_t size) {
    if (m_fd < 0 || !m_writable || at > m_length || size > m_length - at) return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(m_fd, in + done, size - done, static_cast<off_t>(m_offset + at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CImageFileRange::Flush() { return m_fd >= 0 && (!m_writable || fdatasync(m_fd) == 0); }

}  // namespace volfs
