#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "RefusedFiles.h"

namespace dw {

namespace {

// Opens the file and checks it; -1 unless it is a regular file within the cap.
int OpenChecked(const std::string& path, size_t maxBytes, FileCheck* check) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            *check = FileCheck::Missing;
        } else {
            *check = FileCheck::Refused;
            NoteRefusedFile(path, errno == EISDIR ? RefusalReason::NotRegularFile : RefusalReason::Unreadable);
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *check = FileCheck::Refused;
        NoteRefusedFile(path, RefusalReason::NotRegularFile);
        return -1;
    }
    if (st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        *check = FileCheck::Refused;
        NoteRefusedFile(path, RefusalReason::TooLarge, maxBytes);
        return -1;
    }
    *check = FileCheck::Regular;
    return fd;
}

}  // namespace

FileCheck ReadRegularFile(const std::string& path, size_t maxBytes, std::string* contents) {
    contents->clear();
    FileCheck check = FileCheck::Missing;
    const int fd = OpenChecked(path, maxBytes, &check);
    if (fd < 0) return check;
    // Read until the end, one byte past the cap at most: a file that grew meanwhile is refused.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            contents->clear();
            NoteRefusedFile(path, RefusalReason::Unreadable);
            return FileCheck::Refused;
        }
        if (n == 0) break;
        contents->append(buffer, size_t(n));
        if (contents->size() > maxBytes) {
            ::close(fd);
            contents->clear();
            NoteRefusedFile(path, RefusalReason::TooLarge, maxBytes);
            return FileCheck::Refused;
        }
    }
    ::close(fd);
    return FileCheck::Regular;
}

FileCheck CheckRegularFile(const std::string& path, size_t maxBytes) {
    FileCheck check = FileCheck::Missing;
    const int fd = OpenChecked(path, maxBytes, &check);
    if (fd >= 0) ::close(fd);
    return check;
}

}  // namespace dw
