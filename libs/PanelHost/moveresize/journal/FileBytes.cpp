/*
 * Transfers whole byte ranges through file descriptors and packs integers as little-endian bytes.
 * The transfer loops report only complete success, so a false return may leave part of the range
 * done. ByteReader decodes its fields with Get32 and Get64, the inverses of Put32 and Put64,
 * whatever the host's byte order.
 */
#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/AtomicFile.h"

namespace panelhost::moveresize {

bool ReadAt(int fd, void* buffer, uint64_t size, uint64_t offset) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file, so a range reaching past it fails, with the bytes before
        // the end already in the buffer.
        if (n <= 0) return false;
        at += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool WriteAt(int fd, const void* buffer, uint64_t size, uint64_t offset) {
    auto* at = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool Append(int fd, const void* buffer, uint64_t size) {
    auto* at = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

// Best effort: a folder that cannot be opened or flushed is not reported to the caller.
void SyncFolderOf(const std::string& path) {
    const int fd = ::open(platform::FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Pairs are (offset, length). With data at 8-16 KiB and from 40 KiB on, asking for 0 to 48 KiB
// gives (8 KiB, 8 KiB) and (40 KiB, 8 KiB). The lseek calls move the descriptor's own position,
// which ReadAt and WriteAt do not use.
std::vector<std::pair<uint64_t, uint64_t>> DataExtents(int fd, uint64_t from, uint64_t to) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    struct stat st {};
    if (from >= to || ::fstat(fd, &st) != 0) return out;
    // A block device reports an st_size of 0, so the clamp below would drop its whole stretch.
    if (!S_ISREG(st.st_mode)) {
        out.emplace_back(from, to - from);
        return out;
    }
    to = std::min<uint64_t>(to, static_cast<uint64_t>(st.st_size));
    for (uint64_t at = from; at < to;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;      // only a hole is left
            out.emplace_back(at, to - at);  // the file system cannot tell: all of it
            break;
        }
        if (static_cast<uint64_t>(data) >= to) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = static_cast<off_t>(to);
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), to);
        out.emplace_back(static_cast<uint64_t>(data), end - static_cast<uint64_t>(data));
        at = end;
    }
    return out;
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const uint8_t* at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(at[i]) << (8 * i);
    return value;
}

uint64_t Get64(const uint8_t* at) { return uint64_t(Get32(at)) | uint64_t(Get32(at + 4)) << 32; }

// m_at never exceeds m_size, so the subtraction cannot wrap; a failed read leaves position and
// output untouched.
bool ByteReader::U32(uint32_t* value) {
    if (m_size - m_at < 4) return false;
    *value = Get32(m_data + m_at);
    m_at += 4;
    return true;
}

bool ByteReader::U64(uint64_t* value) {
    if (m_size - m_at < 8) return false;
    *value = Get64(m_data + m_at);
    m_at += 8;
    return true;
}

// Hands out a pointer into the reader's buffer, not a copy, so it is valid only as long as that
// buffer.
bool ByteReader::Bytes(size_t count, const uint8_t** at) {
    if (m_size - m_at < count) return false;
    *at = m_data + m_at;
    m_at += count;
    return true;
}

}  // namespace panelhost::moveresize
