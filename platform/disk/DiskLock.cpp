#include "platform/DiskLock.h"

#include <sys/stat.h>

#include "platform/DiskTable.h"
#include "platform/ProcessFileLock.h"

namespace platform {

DiskLock::DiskLock(int diskNumber) {
    DiskRecord record;
    struct stat st {};
    if (!FindDisk(diskNumber, &record) || stat(record.imagePath.c_str(), &st) != 0) return;
    // A block device is opened only with the table's permission, for the lock as for anything.
    if (S_ISREG(st.st_mode) || (S_ISBLK(st.st_mode) && record.allowBlockDevice))
        m_lock = std::make_unique<ProcessFileLock>(record.imagePath, true);
    else
        SetLastError(ERROR_ACCESS_DENIED);
}

DiskLock::~DiskLock() = default;

bool DiskLock::Held() const { return m_lock && m_lock->Held(); }

}  // namespace platform
