/*
 * Makes a nameless file that starts as one hole and can later tell which stretches were written.
 * Create has to succeed before ToolPath names anything a tool can open. DataExtents then lists the
 * stretches holding data and Read fetches their bytes, through the one descriptor the object owns.
 */
#include "writer/scratch/CScratchImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "LogWriter.h"

namespace inplace {

namespace {
constexpr uint64_t kMemoryLimit = 64ull << 30;
}

CScratchImage::~CScratchImage() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CScratchImage::Create(uint64_t length) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_inMemory = length <= kMemoryLimit;
    if (m_inMemory) {
        m_fd = ::memfd_create("dw-scratch", MFD_CLOEXEC);
    } else {
        std::error_code ignored;
        const std::string folder = std::filesystem::temp_directory_path(ignored).string();
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }
    // ftruncate sets the length without storing data, so DataExtents finds nothing until something
    // is written.
    if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        CLogWriter::Log("In place: no scratch file of %llu bytes (%s)", (unsigned long long)length,
                        std::strerror(errno));
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_length = length;
    return true;
}

QString CScratchImage::ToolPath() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

std::vector<CScratchImage::Extent> CScratchImage::DataExtents() const {
    std::vector<Extent> extents;
    off_t at = 0;
    const off_t end = static_cast<off_t>(m_length);
    // Each turn finds the next data, then the hole that ends it: with only bytes 4096 to 8191
    // written, the first turn records {4096, 4096} and the second stops at SEEK_DATA.
    while (m_fd >= 0 && at < end) {
        const off_t data = ::lseek(m_fd, at, SEEK_DATA);
        if (data < 0) break;  // ENXIO: no data after `at`
        off_t hole = ::lseek(m_fd, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        extents.push_back({uint64_t(data), uint64_t(hole - data)});
        at = hole;
    }
    return extents;
}

bool CScratchImage::Read(uint64_t at, void* buffer, size_t size) const {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file, so a read reaching past it fails as a whole.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace inplace
