/*
 * Turns a path as Windows programs write it into either a volume and a list of names below its
 * root, or a plain path passed on unchanged. SplitVolumePath recognises the form and looks the
 * volume up in the table; ResolvePath then checks the volume and walks the rest of the text name
 * by name. The walk is by text only, without a look at the file system, so a name that does not
 * exist passes. A separate function maps errno values to Windows error codes.
 */
#include "VolumePath.h"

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
            // In "\\?\Volume{ab}\x" the closing brace is at 9 in tail, so the volume's name takes
            // 4 + 9 + 1 = 14 characters, prefix included, and "\x" is the rest.
            size_t close = tail.find('}');
            if (close == std::string::npos) return false;
            *found = FindVolumeByName(p.substr(0, 4 + close + 1), volume);
            *rest = tail.substr(close + 1);
            return true;
        }
        if (StartsWith(tail, "GLOBALROOT\\Device\\Harddisk")) {
            // "Harddisk0\Partition2\a" gives disk 0, partition 2 and the rest "\a". Partition 0
            // still counts as a volume path, but one that is never found.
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
    // "C:" alone is the root and "C:\a" a path below it; "C:a" is not taken as a volume path.
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
        (p.size() == 2 || IsSeparator(p[2]))) {
        *found = FindVolumeByLetter(p[0], volume);
        *rest = p.substr(2);
        return true;
    }
    return false;
}

DWORD Refuse(DWORD error, const char* why, const std::string& path) {
    CLogWriter::Log("Path \"%s\" refused: %s", path.c_str(), why);
    return error;
}

}  // namespace

// True also for a volume missing from the table: only the form of the text counts, and found is
// ignored.
bool IsVolumePath(const std::string& path) {
    bool found = false;
    VolumeRecord v;
    std::string rest;
    return SplitVolumePath(path, &found, &v, &rest);
}

// ENOENT does not say which part of the path is missing, so the caller tells through leafMissing.
// The overload in AtomicFile.cpp, which takes a fallback code, maps EEXIST differently.
DWORD ErrorFromErrno(int error, bool leafMissing) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return leafMissing ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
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
        out->linuxPath = path;
        return ERROR_SUCCESS;
    }
    out->onVolume = true;
    if (!found) return Refuse(ERROR_PATH_NOT_FOUND, "no such volume", path);
    if (out->volume.offline) return Refuse(ERROR_NOT_READY, "the volume is offline", path);
    out->names.clear();
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        std::string part = rest.substr(i, j - i);
        i = j;
        // Doubled and trailing separators leave an empty part, so "\a\\b\" gives just a and b.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Each ".." takes back the name before it, so "\a\..\b" gives b alone, while "\.." has
            // nothing to take back.
            if (out->names.empty()) return Refuse(ERROR_BAD_PATHNAME, "it climbs out of its volume", path);
            out->names.pop_back();
            continue;
        }
        if (!volfs::ValidName(part)) return Refuse(ERROR_INVALID_NAME, "a name no volume may hold", path);
        out->names.push_back(part);
    }
    return ERROR_SUCCESS;
}

}  // namespace platform
