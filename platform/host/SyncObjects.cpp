// Mutexes and events. Each handle refers to a shared object; named objects are found by
// name inside the process, and across processes through a lock file that every process
// holding the object keeps share-locked (flock): a process that can lock it exclusively
// is the only one that knows the name. A named mutex is owned across processes too: its
// owner holds an exclusive flock on a second file, "<name>.owner", while it owns the mutex
// (threads of one process are kept apart by the object itself); a process that ends while
// owning it leaves the mutex free.
#include "platform/HiveFile.h"
#include "platform/WinSync.h"

#include "LogWriter.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

enum class Kind { Mutex, Event };

struct Core {
    Kind kind = Kind::Mutex;
    std::string name;
    std::mutex m;
    std::condition_variable cv;
    // mutex
    std::thread::id owner;
    unsigned recursion = 0;
    // event
    bool manualReset = false;
    bool signalled = false;
    int lockFd = -1;
    int ownerFd = -1;        // named mutex: flock'ed exclusively while a thread here owns it
    bool acquiring = false;  // a thread here is waiting for another process to let go

    ~Core() {
        if (lockFd >= 0) close(lockFd);    // drops the share lock
        if (ownerFd >= 0) close(ownerFd);  // and the ownership, if still held
    }
};

struct SyncHandle {
    std::shared_ptr<Core> core;
};

struct Registry {
    std::mutex lock;
    std::set<SyncHandle*> handles;
    std::map<std::string, std::weak_ptr<Core>> named;
    std::string folder;  // empty: default
};

Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

std::string StripNamespace(const std::string& name) {
    for (const char* prefix : {"Global\\", "Local\\"})
        if (name.compare(0, std::strlen(prefix), prefix) == 0) return name.substr(std::strlen(prefix));
    return name;
}

std::string FileNameFor(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-' || c == ' ')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (!out.empty() && out[0] == '.') out[0] = '_';
    if (out.size() > 200) {
        size_t h = std::hash<std::string>()(name);
        out = out.substr(0, 180) + "#" + std::to_string(h);
    }
    return out + ".lock";
}

// One level of the named-object folder: a real folder of this user with mode 0700, made when
// missing. One of ours with another mode is moved aside (a looser one may hold files others
// planted) and made anew; anything else (another user's folder, a link, a file) is refused,
// with a log line that names it.
bool OwnPrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        CLogWriter::Log("SyncObjects: cannot make the folder %s (errno %d)", path.c_str(), errno);
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        CLogWriter::Log("SyncObjects: %s is %s of user %u, not a folder of this user's own; refused", path.c_str(),
                        S_ISLNK(st.st_mode)   ? "a link"
                        : S_ISDIR(st.st_mode) ? "a folder"
                                              : "a file",
                        unsigned(st.st_uid));
        return false;
    }
    if ((st.st_mode & 07777) == 0700) return true;
    const std::string aside = path + ".moved-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
    if (rename(path.c_str(), aside.c_str()) != 0 || mkdir(path.c_str(), 0700) != 0) {
        CLogWriter::Log("SyncObjects: %s has mode %o and cannot be made anew (errno %d); refused", path.c_str(),
                        unsigned(st.st_mode & 07777), errno);
        return false;
    }
    CLogWriter::Log("SyncObjects: %s had mode %o; moved aside to %s and made anew", path.c_str(),
                    unsigned(st.st_mode & 07777), aside.c_str());
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// The named-object folder and where its own levels begin: the levels before are the
// caller's (a folder set for tests, the runtime or temporary folder) and only made when
// missing; every level from there on must be this user's own private folder.
struct ObjectFolder {
    std::string path;
    size_t ownFrom = 0;
};

bool PrivateFolder(const ObjectFolder& folder) {
    const std::string& path = folder.path;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string partial = path.substr(0, i);
        if (i <= folder.ownFrom)
            mkdir(partial.c_str(), 0700);
        else if (!OwnPrivateFolder(partial))
            return false;
    }
    return true;
}

// Below $XDG_RUNTIME_DIR when it is the user's own folder, else below the system temporary
// folder ($TMPDIR or /tmp), where other users may have made the names first.
ObjectFolder DefaultFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        const std::string base = runtime;
        return {base + "/diskwright/objects", base.size()};
    }
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return {base + "/diskwright-" + std::to_string(geteuid()) + "/objects", base.size()};
}

// Takes the object's lock file: *first tells whether no other process holds it.
// A folder that cannot be used answers ERROR_PATH_NOT_FOUND: it says nothing about who holds
// the object.
int TakeLockFile(const ObjectFolder& folder, const std::string& name, bool create, bool* first, DWORD* error) {
    if (!PrivateFolder(folder)) {
        CLogWriter::Log("SyncObjects: named-object folder %s unusable", folder.path.c_str());
        *error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    std::string path = folder.path + "/" + FileNameFor(name);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        *first = true;
        if (!create) {
            close(fd);  // nobody holds it
            *error = ERROR_FILE_NOT_FOUND;
            return -1;
        }
        flock(fd, LOCK_SH);  // keep it, shared, for the life of the object
        return fd;
    }
    *first = false;
    for (int attempt = 0; attempt < 200; ++attempt) {  // another process may be converting its lock
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
}

// The file a named mutex's owner keeps locked.
int OpenOwnerFile(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + FileNameFor(name);
    path.replace(path.size() - 5, 5, ".owner");
    return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT, 0600);
}

// The named-object folder; called with the registry's lock held. Of a folder set for tests
// only the last level is checked.
ObjectFolder FolderOf(const Registry& r) {
    if (r.folder.empty()) return DefaultFolder();
    const size_t slash = r.folder.find_last_of('/');
    return {r.folder, slash == std::string::npos ? 0 : slash};
}

HANDLE NewHandle(Registry& r, std::shared_ptr<Core> core) {
    auto* h = new SyncHandle{std::move(core)};
    r.handles.insert(h);
    return h;
}

HANDLE CreateObject(Kind kind, const std::string& rawName, bool initialOwner, bool manualReset, bool initialState) {
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    const std::string name = StripNamespace(rawName);
    if (!name.empty()) {
        auto it = r.named.find(name);
        std::shared_ptr<Core> existing = it != r.named.end() ? it->second.lock() : nullptr;
        if (existing) {
            if (existing->kind != kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            HANDLE h = NewHandle(r, existing);
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }
    auto core = std::make_shared<Core>();
    core->kind = kind;
    core->name = name;
    core->manualReset = manualReset;
    core->signalled = initialState;
    if (initialOwner && kind == Kind::Mutex) {
        core->owner = std::this_thread::get_id();
        core->recursion = 1;
    }
    bool first = true;
    if (!name.empty()) {
        DWORD error = ERROR_SUCCESS;
        core->lockFd = TakeLockFile(FolderOf(r), name, true, &first, &error);
        if (core->lockFd < 0) {
            SetLastError(error);
            return nullptr;
        }
        if (kind == Kind::Mutex) core->ownerFd = OpenOwnerFile(FolderOf(r).path, name);
        if (core->recursion > 0 && (!first || core->ownerFd < 0 || flock(core->ownerFd, LOCK_EX | LOCK_NB) != 0)) {
            core->owner = std::thread::id();  // another process's object, or owned there: not owned here
            core->recursion = 0;
        }
        r.named[name] = core;
    }
    HANDLE h = NewHandle(r, core);
    SetLastError(first ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

HANDLE OpenObject(Kind kind, const std::string& rawName) {
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    const std::string name = StripNamespace(rawName);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = r.named.find(name);
    if (std::shared_ptr<Core> existing = it != r.named.end() ? it->second.lock() : nullptr) {
        if (existing->kind != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return NewHandle(r, existing);
    }
    bool first = false;
    DWORD error = ERROR_SUCCESS;
    int fd = TakeLockFile(FolderOf(r), name, false, &first, &error);
    if (fd < 0) {
        SetLastError(error);
        return nullptr;
    }
    auto core = std::make_shared<Core>();
    core->kind = kind;
    core->name = name;
    core->lockFd = fd;
    if (kind == Kind::Mutex) core->ownerFd = OpenOwnerFile(FolderOf(r).path, name);
    r.named[name] = core;
    SetLastError(ERROR_SUCCESS);
    return NewHandle(r, core);
}

std::shared_ptr<Core> CoreOf(HANDLE h) {
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    auto* sh = static_cast<SyncHandle*>(h);
    if (!h || !r.handles.count(sh)) return nullptr;
    return sh->core;
}

}  // namespace

bool CloseSyncHandle(HANDLE handle) {
    std::shared_ptr<Core> last;
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    auto* sh = static_cast<SyncHandle*>(handle);
    if (!handle || !r.handles.count(sh)) return false;
    r.handles.erase(sh);
    last = std::move(sh->core);
    delete sh;
    if (last && last.use_count() == 1 && !last->name.empty()) r.named.erase(last->name);
    return true;  // the object goes with the last reference
}

bool IsSyncHandle(HANDLE handle) { return CoreOf(handle) != nullptr; }

void SetNamedObjectFolder(const std::string& folder) {
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    r.folder = folder;
}

std::string NamedObjectFolder() {
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    return FolderOf(r).path;
}

}  // namespace platform

using namespace platform;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    return CreateObject(Kind::Mutex, name ? name : "", initialOwner, false, false);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    return CreateObject(Kind::Mutex, name ? Utf16ToUtf8(name) : "", initialOwner, false, false);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenObject(Kind::Mutex, name ? name : ""); }
HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenObject(Kind::Mutex, name ? Utf16ToUtf8(name) : ""); }

BOOL ReleaseMutex(HANDLE h) {
    std::shared_ptr<Core> c = CoreOf(h);
    if (!c || c->kind != Kind::Mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(c->m);
    if (c->recursion == 0 || c->owner != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--c->recursion == 0) {
        c->owner = std::thread::id();
        if (c->ownerFd >= 0) flock(c->ownerFd, LOCK_UN);
        c->cv.notify_all();
    }
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateObject(Kind::Event, name ? name : "", false, manualReset, initialState);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return CreateObject(Kind::Event, name ? Utf16ToUtf8(name) : "", false, manualReset, initialState);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenObject(Kind::Event, name ? name : ""); }
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenObject(Kind::Event, name ? Utf16ToUtf8(name) : ""); }

static BOOL SetEventState(HANDLE h, bool signalled) {
    std::shared_ptr<Core> c = CoreOf(h);
    if (!c || c->kind != Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(c->m);
    c->signalled = signalled;
    if (signalled) c->cv.notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE h) { return SetEventState(h, true); }
BOOL ResetEvent(HANDLE h) { return SetEventState(h, false); }

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    std::shared_ptr<Core> c = CoreOf(h);
    if (!c) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> guard(c->m);
    const auto me = std::this_thread::get_id();
    auto ready = [&] {
        if (c->kind == Kind::Event) return c->signalled;
        return (c->recursion == 0 && !c->acquiring) || c->owner == me;
    };
    if (ms == INFINITE)
        c->cv.wait(guard, ready);
    else if (!c->cv.wait_until(guard, deadline, ready))
        return WAIT_TIMEOUT;
    if (c->kind == Kind::Event) {
        if (!c->manualReset) c->signalled = false;
        return WAIT_OBJECT_0;
    }
    if (c->recursion == 0 && c->ownerFd >= 0) {
        // Free in this process; another process may own it. Poll its owner lock until the
        // deadline, with the object's lock let go meanwhile.
        c->acquiring = true;
        guard.unlock();
        bool owned = false;
        for (;;) {
            if (flock(c->ownerFd, LOCK_EX | LOCK_NB) == 0) {
                owned = true;
                break;
            }
            if (ms != INFINITE && std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        guard.lock();
        c->acquiring = false;
        c->cv.notify_all();
        if (!owned) return WAIT_TIMEOUT;
    }
    c->owner = me;
    ++c->recursion;
    return WAIT_OBJECT_0;
}
