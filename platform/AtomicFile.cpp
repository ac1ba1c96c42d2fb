// Temporary file + flush + rename, and errno to Windows error codes.
#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform {

// Callers pass a fallback naming the step that failed, such as ERROR_CANTWRITE for creating the
// temporary. An errno without its own case, for example EIO, comes back as that fallback.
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

// A read-only descriptor is enough, since fsync flushes the file's data whichever descriptor wrote
// it.
bool SyncPath(const std::string& path, bool directory) {
    int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    close(fd);
    return ok;
}

// "<name>.tmp-XXXXXX" (mkstemp's six characters), or the older forms "<name>.tmpXXXXXX" (six
// letters and digits) and "<name>.tmp<digits>".
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
    // For "a.cfg", "a.cfg.tmp-Ab12Cd", "a.cfg.tmpAb12Cd" and "a.cfg.tmp123" match, while
    // "a.cfg.tmpold" does not. A bare "a.cfg.tmp" has to be refused here, because an empty rest
    // would pass as all digits below.
    const std::string stem = name + ".tmp";
    if (entry.size() <= stem.size() || entry.compare(0, stem.size(), stem) != 0) return false;
    const std::string rest = entry.substr(stem.size());
    if (rest.size() == 7 && rest[0] == '-') return true;
    bool digits = true, alnum = true;
    for (char c : rest) {
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
        alnum = alnum && std::isalnum(static_cast<unsigned char>(c));
    }
    return digits || (alnum && rest.size() == 6);
}

}  // namespace

// "/etc/a.cfg" gives "/etc", "/a.cfg" gives "/", and a bare "a.cfg" gives ".".
std::string FolderOfPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// Makes the temporary file beside path with path's permission bits; its descriptor, or -1 with *error set.
int MakeTemporary(const std::string& path, std::string* temp, DWORD* error) {
    *temp = path + ".tmp-XXXXXX";
    // mkstemp writes the chosen characters over the X's in *temp, so the caller gets the real
    // name.
    int fd = mkstemp(&(*temp)[0]);
    if (fd < 0) {
        *error = ErrorFromErrno(errno, ERROR_CANTWRITE);
        return -1;
    }
    // mkstemp creates the file for its owner alone, so without this step a replaced file would
    // lose its permissions. A file that did not exist yet gets 0644.
    struct stat old {};
    fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    return fd;
}

// Renames the flushed temporary over path, or removes it when the content failed.
DWORD Settle(const std::string& temp, const std::string& path, DWORD error) {
    // rename swaps the name in one step, so a reader opens either the old content or the new. On
    // an error path keeps its old content.
    if (error == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0)
        error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    if (error != ERROR_SUCCESS) {
        unlink(temp.c_str());
        return error;
    }
    // Flushing the folder makes the new name last through a power loss. The result is not
    // reported, because the replacement has already taken place.
    SyncPath(FolderOfPath(path), true);
    return ERROR_SUCCESS;
}

}  // namespace

// The callback gets only the name and opens the file itself, so the descriptor is closed first and
// the flush goes through the name afterwards.
DWORD ReplaceFileAtomically(const std::string& path, const std::function<DWORD(const std::string& tempPath)>& write) {
    std::string temp;
    DWORD error = ERROR_SUCCESS;
    int fd = MakeTemporary(path, &temp, &error);
    if (fd < 0) return error;
    close(fd);
    error = write(temp);
    if (error == ERROR_SUCCESS && !SyncPath(temp, false)) error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    return Settle(temp, path, error);
}

DWORD ReplaceFileAtomically(const std::string& path, const std::string& content) {
    std::string temp;
    DWORD error = ERROR_SUCCESS;
    int fd = MakeTemporary(path, &temp, &error);
    if (fd < 0) return error;
    // write may take only a part: if 4096 of 10000 bytes went out, the next round sends the
    // remaining 5904 from there. A result of 0 counts as an error, which keeps the loop from
    // spinning.
    for (size_t done = 0; done < content.size() && error == ERROR_SUCCESS;) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
        else
            done += static_cast<size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the new name on
    // incomplete data.
    if (error == ERROR_SUCCESS && fsync(fd) != 0 && errno != EINVAL) error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    // The descriptor is closed on every outcome, and an earlier error is kept over one from close.
    if (close(fd) != 0 && error == ERROR_SUCCESS) error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    return Settle(temp, path, error);
}

// Call this only while no replacement of the same path is under way, since its live temporary
// matches too.
void RemoveStaleTemporaries(const std::string& path) {
    const std::string folder = FolderOfPath(path);
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // Names are gathered first so that the folder does not change while readdir walks it.
    std::vector<std::string> stale;
    while (dirent* e = readdir(dir))
        if (IsTemporaryOf(e->d_name, name)) stale.push_back(e->d_name);
    int fd = dirfd(dir);
    for (const std::string& entry : stale) unlinkat(fd, entry.c_str(), 0);  // a link goes, its target stays
    closedir(dir);
}

}  // namespace platform
