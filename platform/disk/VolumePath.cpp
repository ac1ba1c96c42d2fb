/*
 * Turns a Windows path into an open parent folder plus a leaf name, so that callers can act on the
 * leaf through *at calls without walking the path again. The text is first split into a volume,
 * looked up in the volume table, and a remainder, which is cleaned as text and then walked one
 * folder at a time inside the volume's folder. Text that is no volume path passes through as a
 * plain Linux path. ResolvedPath owns the parent descriptor, and ResolveWindowsPath repeats the
 * resolution on shorter paths until the existing part is found.
 */
#include "VolumePath.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LogWriter.h"
#include "platform/WinFile.h"

namespace platform {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits a volume path into its volume and the rest; false when it is not a volume path.
// found is false when the volume path names no volume of the table.
bool SplitVolumePath(const std::string& path, bool* found, VolumeRecord* volume, std::string* rest) {
    std::string p = path;
    if (StartsWith(p, "\\\\?\\") || StartsWith(p, "\\\\.\\")) {
        std::string tail = p.substr(4);
        if (StartsWith(tail, "Volume{")) {
            size_t close = tail.find('}');
            if (close == std::string::npos) return false;
            *found = FindVolumeByName(p.substr(0, 4 + close + 1), volume);
            *rest = tail.substr(close + 1);
            return true;
        }
        // The number after each word is read by strtol, which also moves end past it:
        // "\\?\GLOBALROOT\Device\Harddisk0\Partition2\EFI" gives disk 0, partition 2 and the rest
        // "\EFI". Partition 0 is well formed but counts as not found.
        if (StartsWith(tail, "GLOBALROOT\\Device\\Harddisk")) {
            std::string t = tail.substr(std::strlen("GLOBALROOT\\Device\\Harddisk"));
            char* end = nullptr;
            long disk = std::strtol(t.c_str(), &end, 10);
            if (end == t.c_str() || !StartsWith(end, "\\Partition")) return false;
            const char* q = end + std::strlen("\\Partition");
            long part = std::strtol(q, &end, 10);
            if (end == q) return false;
            *found = part > 0 && FindVolumeByPartition(static_cast<int>(disk), static_cast<DWORD>(part), volume);
            *rest = end;
            return true;
        }
        p = tail;  // "\\?\C:\..." is a long form of "C:\..."
    }
    // A separator or the end must follow the colon, so "C:" and "C:\x" match while the
    // drive-relative "C:x" does not and is later taken as a plain path.
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
        (p.size() == 2 || IsSeparator(p[2]))) {
        *found = FindVolumeByLetter(p[0], volume);
        *rest = p.substr(2);
        return true;
    }
    return false;
}

// Bytes are compared unsigned, so the UTF-8 bytes from 0x80 up pass instead of looking like
// negative control characters. Separators need no test because the path is already split at them.
bool ValidName(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == ':' || c == '"' || c == '<' || c == '>' || c == '|') return false;
    return true;
}

// The entry of dirFd whose name matches without case; the exact name first.
bool MatchName(int dirFd, const std::string& name, std::string* found) {
    struct stat st {};
    // The link itself is examined, not its target, so a dangling link still counts as present and
    // the caller gets to refuse it.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *found = name;
        return true;
    }
    // The folders are held with O_PATH, and such a descriptor cannot be listed; "." is opened
    // again for reading.
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    // From here the stream owns listFd and closedir closes it; only a failed fdopendir leaves it
    // to be closed by hand.
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return false;
    }
    bool ok = false;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            *found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(dir);
    return ok;
}

DWORD Refuse(DWORD error, const char* why, const std::string& path) {
    CLogWriter::Log("Path \"%s\" refused: %s", path.c_str(), why);
    return error;
}

}  // namespace

ResolvedPath::~ResolvedPath() {
    // AT_FDCWD is negative, so the plain-path case closes nothing.
    if (parentFd >= 0) close(parentFd);
}

// Judges the form only: a path on an unknown volume still gives true. The table is searched all
// the same, so a miss changes the last error.
bool IsVolumePath(const std::string& path) {
    bool found = false;
    VolumeRecord v;
    std::string rest;
    return SplitVolumePath(path, &found, &v, &rest);
}

DWORD ErrorFromErrno(int error, bool leafMissing) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        // ENOENT does not say which component is missing, so the caller tells through leafMissing
        // whether the folders before the leaf are known to exist.
        return leafMissing ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    // Opening a symbolic link with O_NOFOLLOW ends here, which matches the refusal of links in
    // ResolvePath.
    case ELOOP:
        return ERROR_ACCESS_DENIED;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD ResolvePath(const std::string& path, ResolvedPath* out) {
    bool found = false;
    std::string rest;
    if (!SplitVolumePath(path, &found, &out->volume, &rest)) {
        // "\\server\share", "\\?\UNC\..." and root-relative "\Windows" name nothing here.
        if (!path.empty() && path[0] == '\\') return Refuse(ERROR_PATH_NOT_FOUND, "not a volume or file path", path);
        out->onVolume = false;
        out->parentFd = AT_FDCWD;
        out->leaf = path;
        out->linuxPath = path;
        struct stat st {};
        // Links are neither followed nor refused on plain paths; a link counts as an existing
        // leaf.
        out->leafExists = lstat(path.c_str(), &st) == 0;
        return ERROR_SUCCESS;
    }
    out->onVolume = true;
    if (!found) return Refuse(ERROR_PATH_NOT_FOUND, "no such volume", path);
    if (out->volume.offline) return Refuse(ERROR_NOT_READY, "the volume is offline", path);

    std::vector<std::string> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        std::string part = rest.substr(i, j - i);
        i = j;
        // Doubled and trailing separators give empty parts, so "C:\\a\" is the same as "C:\a".
        if (part.empty() || part == ".") continue;
        // Parent steps are settled on the text before any folder is opened: "C:\a\..\b" becomes
        // just b, and a need not exist. Going above the root is an error, not clamped to the root.
        if (part == "..") {
            if (parts.empty()) return Refuse(ERROR_BAD_PATHNAME, "it climbs out of its volume", path);
            parts.pop_back();
            continue;
        }
        if (!ValidName(part)) return Refuse(ERROR_INVALID_NAME, "a name holds a forbidden character", path);
        parts.push_back(part);
    }

    const std::string& folder = out->volume.folder;
    std::string volumes = folder.substr(0, folder.rfind('/'));
    // Both results are ignored because the folders normally exist already; the open below decides
    // whether the volume is usable.
    mkdir(volumes.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    int dirFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Refuse(ERROR_PATH_NOT_FOUND, "the volume folder cannot be opened", path);
    std::string walked = folder;
    if (parts.empty()) {
        out->parentFd = dirFd;
        out->leaf = ".";
        out->leafExists = true;
        out->isRoot = true;
        out->linuxPath = folder;
        return ERROR_SUCCESS;
    }
    // Walks every part but the last: "C:\A\B\f.txt" opens A and then B, and leaves f.txt as the
    // leaf. dirFd is the one descriptor held, so each early return in the loop must close it.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        std::string name;
        if (!MatchName(dirFd, parts[k], &name)) {
            close(dirFd);
            return ERROR_PATH_NOT_FOUND;
        }
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            close(dirFd);
            return ERROR_PATH_NOT_FOUND;
        }
        if (S_ISLNK(st.st_mode)) {
            close(dirFd);
            return Refuse(ERROR_ACCESS_DENIED, "a symbolic link on the way", path);
        }
        if (!S_ISDIR(st.st_mode)) {
            close(dirFd);
            return ERROR_PATH_NOT_FOUND;
        }
        // The entry may have been swapped since the check above, so O_NOFOLLOW makes the open fail
        // on a link instead of leaving the volume.
        int next = openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dirFd);
        if (next < 0) return ERROR_PATH_NOT_FOUND;
        dirFd = next;
        walked += "/" + name;
    }
    // Ownership passes to out before the leaf is examined, so the refusal below needs no close:
    // the destructor does it.
    out->parentFd = dirFd;
    std::string leaf;
    out->leafExists = MatchName(dirFd, parts.back(), &leaf);
    out->leaf = out->leafExists ? leaf : parts.back();
    out->linuxPath = walked + "/" + out->leaf;
    if (out->leafExists) {
        struct stat st {};
        if (fstatat(dirFd, out->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return Refuse(ERROR_ACCESS_DENIED, "it names a symbolic link", path);
    }
    return ERROR_SUCCESS;
}

// With A missing, "C:\A\B\f.txt" fails twice, moving "/f.txt" and then "/B" into missing; "C:\A"
// then resolves, since a missing leaf is allowed, and "/B/f.txt" is appended to its Linux path.
bool ResolveWindowsPath(const std::string& windowsPath, std::string* linuxPath) {
    // Missing folders on the way are kept as written: cut them off, resolve what exists.
    std::string path = windowsPath;
    std::string missing;
    for (;;) {
        // Made anew on each pass, so the last descriptor is closed and no field of a failed try is
        // carried over.
        ResolvedPath r;
        DWORD e = ResolvePath(path, &r);
        if (e == ERROR_SUCCESS) {
            if (linuxPath) *linuxPath = r.linuxPath + missing;
            return true;
        }
        // An unknown volume also gives ERROR_PATH_NOT_FOUND; the empty volume name tells it apart,
        // and shortening the path could not help there.
        if (e != ERROR_PATH_NOT_FOUND || !r.onVolume || !r.volume.name.size()) {
            SetLastError(e);
            return false;
        }
        size_t cut = path.find_last_of("\\/");
        // A cut at index 2 is the separator after "C:", where only the root is left to drop.
        if (cut == std::string::npos || cut < 3) {
            SetLastError(e);
            return false;
        }
        std::string part = path.substr(cut + 1);
        if (part == "..") {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        // The dropped names were already checked for forbidden characters, because ResolvePath
        // splits the whole text before it opens a folder.
        missing = "/" + part + missing;
        path = path.substr(0, cut);
    }
}

}  // namespace platform
