/*
 * Mounts the file system of one volume on the range of its disk, hands it to a callback, and turns
 * the callback's status into a Windows error code. Reading opens the range read-only and takes no
 * lock; changing takes the disk's lock, then opens a range that saves what it overwrites. A change
 * runs in a fixed order: work, flush, unmount, commit, finish, and a failure from the work on
 * leads to a rollback instead of the finish. Both share RangeOf for the location and Unreadable
 * for failures that come before the work.
 */
#include "VolumeFileAccess.h"

#include <memory>

#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/WinDisk.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/CProtectedRange.h"
#include "writer/range/PartitionRange.h"

namespace platform {

namespace {

bool RangeOf(const VolumeRecord& volume, inplace::PartitionRange* range) {
    // The record counts bytes and the range counts sectors: an offset of 1048576 gives sector 2048
    // at 512 bytes, 256 at 4096. A size of 0 would divide by zero, so 512 stands in.
    const uint32_t ss = volume.sectorSize ? volume.sectorSize : 512;
    return inplace::MakePartitionRange(volume.diskNumber, volume.offset / ss, volume.length / ss, range);
}

DWORD Unreadable(const VolumeRecord& volume, const std::string& why, bool quiet = false) {
    if (!quiet) CLogWriter::Log("Volume %s: its files cannot be reached: %s", volume.name.c_str(), why.c_str());
    return ERROR_UNRECOGNIZED_VOLUME;
}

}  // namespace

DWORD ErrorOfStatus(volfs::FsStatus status) {
    using volfs::FsStatus;
    switch (status) {
    case FsStatus::Ok:
        return ERROR_SUCCESS;
    case FsStatus::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case FsStatus::PathNotFound:
        return ERROR_PATH_NOT_FOUND;
    case FsStatus::Exists:
        return ERROR_FILE_EXISTS;
    case FsStatus::NotEmpty:
        return ERROR_DIR_NOT_EMPTY;
    case FsStatus::IsFolder:
    case FsStatus::Refused:
        return ERROR_ACCESS_DENIED;
    case FsStatus::NotFolder:
        return ERROR_DIRECTORY;
    case FsStatus::BadName:
        return ERROR_INVALID_NAME;
    case FsStatus::Full:
        return ERROR_DISK_FULL;
    case FsStatus::TooLarge:
        return ERROR_FILE_TOO_LARGE;
    case FsStatus::Damaged:
        return ERROR_FILE_CORRUPT;
    case FsStatus::IoError:
        return ERROR_GEN_FAILURE;
    }
    // Reached only by a value outside the cases above; without a default label the compiler can
    // warn about a status added later.
    return ERROR_GEN_FAILURE;
}

DWORD ReadVolumeFiles(const VolumeRecord& volume, const VolumeWork& work, bool quiet) {
    inplace::PartitionRange range;
    if (!RangeOf(volume, &range)) return Unreadable(volume, "its disk cannot be opened", quiet);
    inplace::CReadOnlyRange device;
    if (!device.Open(range)) return Unreadable(volume, "its disk cannot be opened", quiet);
    std::string why;
    // Declared after device, so it is destroyed first and cannot outlive the range it reads.
    std::unique_ptr<volfs::IVolumeFiles> files = volfs::OpenVolumeFiles(device, false, &why);
    if (!files) return Unreadable(volume, why, quiet);
    const volfs::FsStatus status = work(*files);
    if (status != volfs::FsStatus::Ok && status != volfs::FsStatus::NotFound)
        CLogWriter::Log("Volume %s: %s", volume.name.c_str(), files->Why().c_str());
    return ErrorOfStatus(status);
}

DWORD ChangeVolumeFiles(const VolumeRecord& volume, const char* operation, const VolumeWork& work) {
    if (volume.readOnly) return ERROR_WRITE_PROTECT;
    DiskLock lock(volume.diskNumber);
    if (!lock.Held()) return Unreadable(volume, "its disk cannot be locked");
    inplace::PartitionRange range;
    if (!RangeOf(volume, &range)) return Unreadable(volume, "its disk cannot be opened");
    inplace::CProtectedRange device;
    if (!device.Open(range, operation)) {
        // Read at once, before logging or another call can replace it.
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) {
            CLogWriter::Log("Volume %s: its disk still has the record of an interrupted change", volume.name.c_str());
            return ERROR_SHARING_VIOLATION;
        }
        return error == ERROR_WRITE_PROTECT ? error : Unreadable(volume, "its disk cannot be opened for writing");
    }
    std::string why;
    std::unique_ptr<volfs::IVolumeFiles> files = volfs::OpenVolumeFiles(device, true, &why);
    if (!files) {
        device.Finish();  // nothing was written
        return Unreadable(volume, why);
    }
    volfs::FsStatus status = work(*files);
    // Work answering Ok is not enough: a write that fails only in the flush must fail the change
    // too.
    if (status == volfs::FsStatus::Ok && !files->Flush()) status = volfs::FsStatus::IoError;
    // The text comes from files, so it is taken before the reset destroys it.
    if (status != volfs::FsStatus::Ok) why = files->Why();
    files.reset();  // unmounts; what it still writes is staged on the range
    // Only after the unmount, so that its last writes are committed with the rest.
    if (status == volfs::FsStatus::Ok && !device.Commit()) status = volfs::FsStatus::IoError;
    if (status != volfs::FsStatus::Ok) {
        if (!why.empty()) CLogWriter::Log("Volume %s: %s", volume.name.c_str(), why.c_str());
        if (!device.RollBack())
            CLogWriter::Log("Volume %s: the failed change could not be put back; the next start offers it",
                            volume.name.c_str());
        return ErrorOfStatus(status);
    }
    device.Finish();
    return ERROR_SUCCESS;
}

}  // namespace platform
