#include "RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dw {

int OpenRecordFile(const std::string& path, uint64_t maxBytes, uint64_t* size, RecordCheck* check) {
    *size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENOENT || error == ENOTDIR)
            *check = RecordCheck::Missing;
        else if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            *check = RecordCheck::Link;  // ELOOP from O_NOFOLLOW
        else if (error == EISDIR || error == ENXIO)
            *check = RecordCheck::NotRegularFile;
        else
            *check = RecordCheck::Unreadable;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *check = RecordCheck::NotRegularFile;
        return -1;
    }
    if (st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        *check = RecordCheck::TooLarge;
        return -1;
    }
    *size = uint64_t(st.st_size);
    *check = RecordCheck::Regular;
    return fd;
}

RecordCheck ReadRecordFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes) {
    bytes->clear();
    uint64_t size = 0;
    RecordCheck check = RecordCheck::Missing;
    const int fd = OpenRecordFile(path, maxBytes, &size, &check);
    if (fd < 0) return check;
    // Read until the end, one buffer past the cap at most: a file that grew meanwhile is refused.
    uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            check = RecordCheck::Unreadable;
            break;
        }
        if (n == 0) break;
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (bytes->size() > maxBytes) {
            check = RecordCheck::TooLarge;
            break;
        }
    }
    ::close(fd);
    if (check != RecordCheck::Regular) bytes->clear();
    return check;
}

RecordCheck CheckRecordFile(const std::string& path, uint64_t maxBytes) {
    uint64_t size = 0;
    RecordCheck check = RecordCheck::Missing;
    const int fd = OpenRecordFile(path, maxBytes, &size, &check);
    if (fd >= 0) ::close(fd);
    return check;
}

const char* RecordCheckText(RecordCheck check) {
    switch (check) {
    case RecordCheck::Regular:
        return "a regular file";
    case RecordCheck::Missing:
        return "missing";
    case RecordCheck::Link:
        return "a link";
    case RecordCheck::NotRegularFile:
        return "not a regular file";
    case RecordCheck::TooLarge:
        return "too large";
    default:
        return "unreadable";
    }
}

}  // namespace dw
