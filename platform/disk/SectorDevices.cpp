/*
 * Implements sector devices over a file descriptor and over a byte vector. Both turn a sector
 * number into a byte offset after InRange has accepted the request, and report failure as false
 * with the thread's last error set. The file device loops until the whole transfer is done, and
 * can also flush and identify its file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PartitionTableIO.h"

namespace platform {

namespace {
// Whole sectors inside a disk of size bytes, without overflow.
bool InRange(uint64_t lba, uint32_t count, uint32_t sectorSize, uint64_t size) {
    if (sectorSize == 0) return false;
    // The division drops a partial last sector: 1300 bytes at 512 per sector give 2 sectors, and
    // the remaining 276 bytes can't be reached.
    uint64_t sectors = size / sectorSize;
    // The first test keeps the subtraction from wrapping. With 2 sectors, lba 2 passes with count
    // 0 but not with count 1.
    return lba <= sectors && count <= sectors - lba;
}
}  // namespace

// Range checks rely on the size given here, not on the file's current length.
FileSectorDevice::FileSectorDevice(int fd, uint32_t sectorSize, uint64_t sizeBytes)
    : m_fd(fd), m_sectorSize(sectorSize), m_size(sizeBytes) {}

bool FileSectorDevice::Read(uint64_t lba, uint32_t count, void* buffer) const {
    if (!InRange(lba, count, m_sectorSize, m_size)) {
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return false;
    }
    size_t total = static_cast<size_t>(count) * m_sectorSize;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < total) {
        // pread may return fewer bytes than asked, so the loop continues from done. It takes an
        // explicit offset and leaves the descriptor's file position alone.
        ssize_t n = pread(m_fd, out + done, total - done, static_cast<off_t>(lba * m_sectorSize + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes means the file ends before the size given to the constructor.
            SetLastError(n == 0 ? ERROR_HANDLE_EOF : ERROR_READ_FAULT);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A failure partway leaves the bytes already written in the file, so false doesn't mean that
// nothing changed.
bool FileSectorDevice::Write(uint64_t lba, uint32_t count, const void* buffer) {
    if (!InRange(lba, count, m_sectorSize, m_size)) {
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return false;
    }
    size_t total = static_cast<size_t>(count) * m_sectorSize;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < total) {
        ssize_t n = pwrite(m_fd, in + done, total - done, static_cast<off_t>(lba * m_sectorSize + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileSectorDevice::Flush() {
    // EINVAL: a file that cannot be synced (a pipe, a special file) has nothing to make durable.
    if (fdatasync(m_fd) == 0 || errno == EINVAL) return true;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
}

// Two descriptors open on the same file give the same pair, which is why the record of written
// tables can use it as a key. The outputs are left untouched on failure.
bool FileSectorDevice::FileIdentity(uint64_t* device, uint64_t* inode) const {
    struct stat st {};
    if (fstat(m_fd, &st) != 0) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

// A sector size of 0 becomes 512, so the offset arithmetic has a usable unit.
MemorySectorDevice::MemorySectorDevice(std::vector<uint8_t> bytes, uint32_t sectorSize)
    : m_bytes(std::move(bytes)), m_sectorSize(sectorSize ? sectorSize : 512) {}

bool MemorySectorDevice::Read(uint64_t lba, uint32_t count, void* buffer) const {
    if (!InRange(lba, count, m_sectorSize, SizeBytes())) {
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return false;
    }
    std::memcpy(buffer, m_bytes.data() + lba * m_sectorSize, static_cast<size_t>(count) * m_sectorSize);
    return true;
}

bool MemorySectorDevice::Write(uint64_t lba, uint32_t count, const void* buffer) {
    if (!InRange(lba, count, m_sectorSize, SizeBytes())) {
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return false;
    }
    std::memcpy(m_bytes.data() + lba * m_sectorSize, buffer, static_cast<size_t>(count) * m_sectorSize);
    return true;
}

}  // namespace platform
