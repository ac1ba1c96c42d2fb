// The exclusive lock of one disk of the disk table, held from planning a change of the disk to
// the end of applying it, so that two processes never interleave their changes of one disk.
// Between processes it is an exclusive flock(2) on the disk's image; inside this process it is
// counted (ProcessFileLock): every further DiskLock of the same disk, on any thread, passes at
// once, so a conversion run inside an apply takes it again without waiting. Who takes it:
//   - an apply (the operation panel's apply), for every disk of the table, before its first
//     operation and until the model is rebuilt afterwards;
//   - every table write of the device model's disk items (WritePartitionTableChain,
//     WriteDriveLayout, WriteSectors), which also check with TableIsAsPlanned that the table
//     on the disk is still the one the change was planned on, and refuse "the disk changed";
//   - the disk controls that write a table (IOCTL_DISK_SET_DRIVE_LAYOUT(_EX), CREATE_DISK,
//     DELETE_DRIVE_LAYOUT), for the length of the write.
// A lock that cannot be taken (the image is gone) is not held; the caller writes nothing then.
// Every tool the process starts while it holds a disk's lock holds it too (SpawnTool): the lock
// is free only once no tool of the program is left that could write on the disk.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

namespace platform {

class ProcessFileLock;

class DW_PLATFORM_EXPORT DiskLock {
public:
    // Waits while another process holds the disk.
    explicit DiskLock(int diskNumber);
    ~DiskLock();
    DiskLock(const DiskLock&) = delete;
    DiskLock& operator=(const DiskLock&) = delete;
    bool Held() const;

private:
    std::unique_ptr<ProcessFileLock> m_lock;
};

}  // namespace platform
