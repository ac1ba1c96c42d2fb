// Resolution of Windows paths (internal to the file half): a volume path ("C:\...",
// "\\?\Volume{..}\...", "\\?\GLOBALROOT\Device\HarddiskN\PartitionM\...") names a volume of the
// volume table and the names below its root, which are looked up in the volume's file system
// inside its image (VolumeFileAccess.h); anything else is a plain path of this machine.
#pragma once

#include <string>
#include <vector>

#include "IVolumeFiles.h"
#include "platform/DiskTable.h"

namespace platform {

struct ResolvedPath {
    bool onVolume = false;  // a Windows volume path (else a plain Linux path)
    VolumeRecord volume;
    volfs::FsPath names;    // below the volume's root; empty for the root itself
    std::string linuxPath;  // plain paths: the path itself
    bool IsRoot() const { return onVolume && names.empty(); }
};

// True when the text is a Windows volume path ("X:...", "\\?\Volume{..}\...", GLOBALROOT ...).
bool IsVolumePath(const std::string& path);
// Resolves the path; ERROR_SUCCESS, or ERROR_PATH_NOT_FOUND (unknown volume; a root-relative or
// UNC path), ERROR_BAD_PATHNAME (climbs out of the volume), ERROR_INVALID_NAME (a name no
// volume may hold: a forbidden character, a device name, more than 255 characters),
// ERROR_NOT_READY (an offline volume). Whether the names exist is the file system's to say.
DWORD ResolvePath(const std::string& path, ResolvedPath* out);

// errno after a file operation on a plain path to a Windows error code.
DWORD ErrorFromErrno(int error, bool leafMissing = true);

}  // namespace platform
