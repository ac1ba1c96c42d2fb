// A volume's file system reached where it lies in its disk image, for one read or one change
// (internal to the file half). A change is crash-safe: what it overwrites is saved in the disk's
// write record first, so a kill at any write leaves the file system as it was or as intended,
// and a change that fails is put back at once. The disk's lock is held meanwhile.
#pragma once

#include <functional>
#include <string>

#include "IVolumeFiles.h"
#include "platform/DiskTable.h"

namespace platform {

using VolumeWork = std::function<volfs::FsStatus(volfs::IVolumeFiles& files)>;

// The Windows error code of a file-system status.
DWORD ErrorOfStatus(volfs::FsStatus status);

// Runs work on the volume's files, read-only; its status as an error code, or the reason the
// volume could not be read (ERROR_UNRECOGNIZED_VOLUME for a file system reached no further;
// logged unless quiet).
DWORD ReadVolumeFiles(const VolumeRecord& volume, const VolumeWork& work, bool quiet = false);
// Runs work as one change of the volume's files; what it wrote reaches the disk only when work
// answers Ok, else nothing does. ERROR_WRITE_PROTECT for a read-only volume or disk, ERROR_BUSY
// (as ERROR_SHARING_VIOLATION) when the disk still has the record of an interrupted change.
DWORD ChangeVolumeFiles(const VolumeRecord& volume, const char* operation, const VolumeWork& work);

}  // namespace platform
