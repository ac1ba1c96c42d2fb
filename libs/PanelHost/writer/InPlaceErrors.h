// Failure codes of the in-place writes (any non-zero result of a pending operation is a failure;
// these lie in the range the operation library keeps for itself).
#pragma once

namespace inplace {
namespace failure {
enum : int {
    kFailTableWrite = 0x10101,
    kFailDiskWrite = 0x10102,
    kFailMakeFileSystem = 0x10103,
    kFailLabel = 0x10104,
    kFailDriveLetter = 0x10105,
    kFailConversion = 0x10106,
    kFailNotSupported = 0x10107,
    kFailDiskRead = 0x10108,
    kFailDiskChanged = 0x10109,    // another process changed the disk after the operation was planned
    kFailRecordPending = 0x1010A,  // the disk still has the record of an earlier interrupted change
    kFailRecord = 0x1010B,         // the write record could not be written: nothing was changed
    kFailVerify = 0x1010C,         // the disk does not hold what the operation was to write
    kFailSize = 0x1010D,           // the file system does not fit the partition
    kFailUnsound = 0x10130,        // the file system's checker finds it not sound: nothing was written
    kFailUnsoundResult = 0x10131,  // the result was not sound when checked afterwards: it was put back
};
}  // namespace failure
}  // namespace inplace
