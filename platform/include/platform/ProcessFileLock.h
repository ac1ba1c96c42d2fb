// An exclusive lock on one file or folder that excludes other processes (flock(2) on a
// descriptor of its own) and is counted inside this process: the first holder in the process
// takes the flock, waiting while another process holds it; later holders, on any thread of
// the process, pass at once; the last one out releases it. It excludes processes, not threads:
// callers keep their own threads apart (the registry's lock, the operation manager's one queue
// at a time). Locks are keyed by the file itself (device and inode), so two spellings of one
// path are one lock. The descriptor is close-on-exec; a lock made for tools (a disk's lock)
// is handed to every tool started while it is held (SpawnTool), and is then free again only
// once the tool has ended too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

class DW_PLATFORM_EXPORT ProcessFileLock {
public:
    // Locks path (which must exist); waits while another process holds it. forTools: the tools
    // this process starts while it is held hold it too.
    explicit ProcessFileLock(const std::string& path, bool forTools = false);
    ~ProcessFileLock();
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;
    // False when the path could not be opened or locked (logged; the last error is set).
    bool Held() const { return m_held; }
    // Calls f with the descriptors of every lock made for tools that this process holds; none
    // of them is taken or let go meanwhile.
    static void WithToolLocks(const std::function<void(const std::vector<int>& descriptors)>& f);

private:
    bool m_held = false;
    unsigned long long m_device = 0, m_inode = 0;
};

}  // namespace platform
