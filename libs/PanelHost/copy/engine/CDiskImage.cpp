/*
 * Opens a disk of the table, or a plain file, and moves whole buffers to and from it at byte
 * offsets. Both ways of opening close what was open before and fill in the same fields, so later
 * calls need not know which was used. A write first tries a second, direct descriptor, made on the
 * first suitable write, and falls back to the cached one. Sync goes through the cached descriptor
 * and must follow the writes before they count as durable.
 */
#include "CDiskImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/DiskTable.h"

namespace copyengine {

CDiskImage::~CDiskImage() { Close(); }

bool CDiskImage::Open(int number, bool forWrite, std::string* why) {
    Close();
    platform::DiskRecord record;
    if (!platform::FindDisk(number, &record)) {
        if (why) *why = "disk " + std::to_string(number) + " is not in the disk table";
        return false;
    }
    m_fd = platform::OpenDiskImage(record, forWrite);
    if (m_fd < 0) {
        if (why) *why = "disk " + std::to_string(number) + " cannot be opened";
        return false;
    }
    // A failed fstat counts as not being an image file, so callers then don't try to find or punch
    // holes.
    struct stat st {};
    m_imageFile = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    m_number = number;
    m_path = record.imagePath;
    m_sectorSize = record.sectorSize;
    m_size = platform::DiskImageSize(m_fd);
    return m_size > 0;
}

bool CDiskImage::OpenFile(const std::string& path, bool forWrite, uint32_t sectorSize, std::string* why) {
    Close();
    // O_NONBLOCK keeps the open from hanging on a FIFO lying at this path; the S_ISREG test below
    // then rejects it.
    m_fd = ::open(path.c_str(), (forWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        if (why) *why = path + " cannot be opened as a file of the program's";
        Close();
        return false;
    }
    m_imageFile = true;
    m_number = -1;
    m_path = path;
    m_sectorSize = sectorSize;
    m_size = st.st_size;
    return true;
}

void CDiskImage::Close() {
    if (m_directFd >= 0) ::close(m_directFd);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_directFd = -1;
}

bool CDiskImage::ReadAt(int64_t offset, void* buffer, size_t size) const {
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, out, size, offset);
        // A signal that arrives before any byte is moved is no failure; the same piece is asked
        // for again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the disk or file, so a range that reaches past it fails, though
        // part of the buffer may be filled.
        if (n <= 0) return false;
        out += n;
        offset += n;
        size -= size_t(n);
    }
    return true;
}

bool CDiskImage::WriteAt(int64_t offset, const void* buffer, size_t size) const {
    if (WriteDirect(offset, buffer, size)) return true;
    // Starts again from the first byte, even if the direct attempt wrote part of the range; the
    // same bytes simply land twice.
    return WriteAll(m_fd, offset, buffer, size);
}

bool CDiskImage::WriteAll(int fd, int64_t offset, const void* buffer, size_t size) {
    auto* in = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, in, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in += n;
        offset += n;
        size -= size_t(n);
    }
    return true;
}

bool CDiskImage::WriteDirect(int64_t offset, const void* buffer, size_t size) const {
    constexpr size_t kSector = 512;
    // Offset and length must be whole 512-byte units: 1000 bytes leave 488 over and go through the
    // cache.
    if (m_fd < 0 || m_directFd == -2 || offset % kSector || size % kSector || size == 0) return false;
    if (m_directFd == -1) {
        // The same open file again, for direct writes; the disk was opened (and checked) once.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        m_directFd = ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
        if (m_directFd < 0) {
            // Remembers the refusal so that later writes skip the attempt; Close sets it back to
            // -1 for the next disk.
            m_directFd = -2;
            return false;
        }
    }
    std::unique_ptr<void, decltype(&std::free)> bounce(nullptr, &std::free);
    const void* data = buffer;
    // Direct writes need aligned memory, so another buffer is copied first; bounce frees that copy
    // on return.
    if (reinterpret_cast<uintptr_t>(buffer) % kDirectAlignment) {
        void* aligned = nullptr;
        if (::posix_memalign(&aligned, kDirectAlignment, size) != 0) return false;
        std::memcpy(aligned, buffer, size);
        bounce.reset(aligned);
        data = aligned;
    }
    // False also when the file system under the image wants larger units: then through the cache.
    return WriteAll(m_directFd, offset, data, size);
}

bool CDiskImage::Sync() const { return m_fd >= 0 && ::fdatasync(m_fd) == 0; }

}  // namespace copyengine
