// Temporary file + flush + rename, and errno to Windows error codes.
#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

DWORD ErrorFromErrno(int error, DWORD fallback) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    default:
        return fallback;
    }
}

namespace {

bool SyncPath(const std::string& path, bool directory) {
    // fsync acts on the file, not on one descriptor, so a fresh read-only one also flushes what
    // was written through another.
    int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    close(fd);
    return ok;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

DWORD ReplaceFileAtomically(const std::string& path, const std::function<DWORD(const std::string& tempPath)>& write) {
    // A file beside path is in the same folder, so the rename does not have to cross file systems,
    // which it cannot do.
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return ErrorFromErrno(errno, ERROR_CANTWRITE);
    struct stat old {};
    // mkstemp creates the file with mode 0600, which the rename would carry over to path. The mask
    // drops the file type from st_mode.
    fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    close(fd);

    DWORD error = write(temp);
    // Flushed before the rename; otherwise a crash could leave path naming a file whose data never
    // reached the disk.
    if (error == ERROR_SUCCESS && !SyncPath(temp, false)) error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    if (error == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0)
        error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    if (error != ERROR_SUCCESS) {
        unlink(temp.c_str());
        return error;
    }
    // Makes the rename itself last through a crash. The new content is already in place, so a
    // failure here is not reported.
    SyncPath(FolderOf(path), true);
    return ERROR_SUCCESS;
}

}  // namespace platform
