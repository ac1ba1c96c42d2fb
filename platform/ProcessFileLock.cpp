/*
 * Holds an exclusive flock on a file for as long as at least one lock object in this process wants
 * it. A process-wide table keyed by device and inode counts the holders, so a second object for
 * the same file joins at once, even through another path. The first one takes the flock with the
 * table unlocked, while others for that file wait on the condition variable. The last destructor
 * closes the descriptor, and WithToolLocks hands out the descriptors that started tools must
 * share.
 */
#include "platform/ProcessFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "LogWriter.h"
#include "platform/AtomicFile.h"

namespace platform {

namespace {

// fd is valid exactly while holders is above 0.
struct Entry {
    int fd = -1;
    unsigned holders = 0;
    bool taking = false;    // a thread of this process is waiting for the flock
    bool forTools = false;  // tools started while it is held hold it too
};

struct Table {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<unsigned long long, unsigned long long>, Entry> entries;
};

Table& T() {
    static Table* table = new Table;  // outlives every static destructor that may still unlock
    return *table;
}

}  // namespace

ProcessFileLock::ProcessFileLock(const std::string& path, bool forTools) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
        CLogWriter::Log("Lock: cannot open %s to lock it (errno %d)", path.c_str(), errno);
        if (fd >= 0) close(fd);
        return;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    Table& t = T();
    std::unique_lock<std::mutex> guard(t.mutex);
    Entry& e = t.entries[{m_device, m_inode}];
    // The reference e stays valid across the wait, because map entries do not move and none is
    // erased.
    t.changed.wait(guard, [&] { return !e.taking; });
    if (e.holders > 0) {
        ++e.holders;
        e.forTools = e.forTools || forTools;
        m_held = true;
        // A flock belongs to the open file behind e.fd, so closing this second descriptor does not
        // release it.
        close(fd);
        return;
    }
    e.taking = true;
    // flock may block for long, and other files' locks and destructors need the table meanwhile;
    // taking keeps this entry reserved.
    guard.unlock();
    int r;
    if ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK) {
        CLogWriter::Log("Lock: another process holds %s; waiting", path.c_str());
        while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    const int error = errno;
    guard.lock();
    e.taking = false;
    if (r == 0) {
        e.fd = fd;
        e.holders = 1;
        e.forTools = forTools;
        m_held = true;
    } else {
        close(fd);
        SetLastError(ErrorFromErrno(error, ERROR_LOCK_VIOLATION));
        CLogWriter::Log("Lock: cannot lock %s (errno %d)", path.c_str(), error);
    }
    // One condition variable serves every entry, so all waiters wake and check their own. After a
    // failure, the next waiter tries the flock itself.
    t.changed.notify_all();
}

ProcessFileLock::~ProcessFileLock() {
    if (!m_held) return;
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.entries.find({m_device, m_inode});
    if (it == t.entries.end() || --it->second.holders > 0) return;
    close(it->second.fd);  // drops the flock; the entry stays, a waking thread may still look at it
    it->second.fd = -1;
}

void ProcessFileLock::WithToolLocks(const std::function<void(const std::vector<int>&)>& f) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.mutex);
    std::vector<int> descriptors;
    for (const auto& entry : t.entries)
        if (entry.second.holders > 0 && entry.second.fd >= 0 && entry.second.forTools)
            descriptors.push_back(entry.second.fd);
    f(descriptors);
}

}  // namespace platform
