// An exclusive lock on one file or folder that excludes other processes (flock(2) on a
// descriptor of its own) and is counted inside this process: the first holder in the process
// takes the flock, waiting while another process holds it; later holders, on any thread of
// the process, pass at once; the last one out releases it. It excludes processes, not threads:
// callers keep their own threads apart (the registry's lock, the operation manager's one queue
// at a time). Locks are keyed by the file itself (device and inode), so two spellings of one
// path are one lock. The descriptor is close-on-exec: tools the program starts never hold it.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace platform {

class DW_PLATFORM_EXPORT ProcessFileLock {
public:
    // Locks path (which must exist); waits while another process holds it.
    explicit ProcessFileLock(const std::string& path);
    ~ProcessFileLock();
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;
    // False when the path could not be opened or locked (logged; the last error is set).
    bool Held() const { return m_held; }

private:
    bool m_held = false;
    unsigned long long m_device = 0, m_inode = 0;
};

}  // namespace platform
