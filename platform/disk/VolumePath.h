// Resolution of Windows paths into volume folders (internal to the disk layer): every
// component matched without case, walked with openat and O_NOFOLLOW, never above the root.
#pragma once

#include <string>
#include <vector>

#include "platform/DiskTable.h"

namespace platform {

struct ResolvedPath {
    bool onVolume = false;  // a Windows volume path (else a plain Linux path)
    VolumeRecord volume;
    int parentFd = -1;  // AT_FDCWD for plain paths; owned otherwise
    std::string leaf;   // the last component as found (or as written when missing)
    bool leafExists = false;
    bool isRoot = false;    // the path names the volume's root folder
    std::string linuxPath;  // full Linux path of the leaf (for messages and tools)

    ResolvedPath() = default;
    ResolvedPath(const ResolvedPath&) = delete;
    ResolvedPath& operator=(const ResolvedPath&) = delete;
    ~ResolvedPath();
};

// True when the text is a Windows volume path ("X:...", "\\?\Volume{..}\...", GLOBALROOT ...).
bool IsVolumePath(const std::string& path);
// Resolves the path; ERROR_SUCCESS or ERROR_PATH_NOT_FOUND (unknown volume, missing or
// non-folder component on the way), ERROR_BAD_PATHNAME (climbs out of the volume),
// ERROR_ACCESS_DENIED (a symbolic link on the way), ERROR_INVALID_NAME (a forbidden character),
// ERROR_NOT_READY (an offline volume). A missing leaf is not an error.
DWORD ResolvePath(const std::string& path, ResolvedPath* out);

// errno after a file operation to a Windows error code.
DWORD ErrorFromErrno(int error, bool leafMissing = true);

}  // namespace platform
