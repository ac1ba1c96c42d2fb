// The registry model: which hive file answers for which key, key handles, the 32-bit view,
// and hives loaded by name under HKEY_LOCAL_MACHINE (or HKEY_USERS).
//
// HKEY_LOCAL_MACHINE is a virtual key whose subkeys are mounts: "SOFTWARE", "SYSTEM" and
// "BCD00000000" (the files SOFTWARE, SYSTEM and BCD of the registry folder) and every hive
// loaded with RegLoadKey. HKEY_CURRENT_USER is the root of NTUSER.DAT. HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. A standard hive file that does not exist yet is made
// (minimal hive) by the first call that creates a key or writes a value in it.
#include "Registry.h"

#include "platform/AtomicFile.h"
#include "platform/ProcessFileLock.h"
#include "platform/WinHost.h"

#include "LogWriter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

// The disk half's volume resolver, when that library is loaded in the process.
namespace platform {
// Weak, so the program links and starts without that library. The address is then null, and
// ResolveHivePath has to test it before the call.
__attribute__((weak, visibility("default"))) bool ResolveWindowsPath(const std::string& windowsPath,
                                                                     std::string* linuxPath);
}

namespace platform {

namespace {

constexpr uint32_t kKeyMagic = 0x4B455921;  // "KEY!"
constexpr size_t kMaxPathChars = 32767;
const char* const kWow64Node = "Wow6432Node";

// One hive file and its in-memory copy. Keys and targets share it by shared_ptr, so a mount taken
// out of State stays valid memory until the last key on it is closed; the dead flag is what tells
// those keys that it is gone.
struct Mount {
    std::string label;      // for log lines: "HKLM\SOFTWARE", "HKLM\TempSystem", "HKCU"
    std::string file;       // host path of the hive file
    bool standard = false;  // part of the registry folder: made when first written
    bool dead = false;      // unmounted, or the registry folder changed
    // Null until HiveOf first needs it, and null again whenever the copy is dropped to be read
    // anew. Raw HiveFile pointers obtained from HiveOf must not be used after such a reset.
    std::unique_ptr<HiveFile> hive;
    // Number of Key objects on this mount, raised by OpenKey and lowered by CloseKey. Unload
    // refuses while it is above zero.
    int openKeys = 0;
};
using MountPtr = std::shared_ptr<Mount>;

enum class Root { None, Machine, Users };

// What an HKEY from OpenKey points to. It stores a path, not a position in the hive, so it
// survives a reload of the hive; each call looks the path up again.
struct Key {
    uint32_t magic = kKeyMagic;
    MountPtr mount;  // null for the virtual HKEY_LOCAL_MACHINE / HKEY_USERS
    Root virtualRoot = Root::None;
    std::string path;  // below the hive's root key
    REGSAM access = 0;
};

// Where a key lives: a hive and a path in it, or a virtual root.
struct Target {
    MountPtr mount;
    Root virtualRoot = Root::None;
    std::string path;
    // Predefined handles carry no rights of their own, so they start with full access. Resolve
    // replaces this with the stored rights when the handle is an opened key.
    REGSAM access = KEY_ALL_ACCESS;
};

struct NamedMount {
    std::string name;
    MountPtr mount;
};

struct State {
    // Recursive because locked functions call others that lock again: Resolve reaches
    // RegistryFolder through EnsureStandardMounts, and Load calls ResolveHivePath.
    std::recursive_mutex lock;
    std::string folder;                // empty: the default folder
    std::vector<NamedMount> standard;  // the HKEY_LOCAL_MACHINE hives of the folder
    MountPtr user;                     // HKEY_CURRENT_USER
    std::vector<NamedMount> loadedMachine, loadedUsers;
    // The open handles. A handle is looked up here before it is dereferenced, so a closed or
    // made-up one is refused without its memory being read.
    std::set<Key*> keys;
    HivePathResolver resolver;
};

State& S() {
    static State* state = new State;  // outlives every static destructor that may still close keys
    return *state;
}

bool IsPredefined(HKEY k) {
    auto v = reinterpret_cast<uintptr_t>(k);
    // The range covers the four roots: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE
    // and HKEY_USERS. Resolve relies on this when it treats whatever is left after three
    // comparisons as HKEY_CLASSES_ROOT.
    return v >= 0x80000000u && v <= 0x80000003u;
}

std::string Join(const std::vector<std::string>& parts, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out += '\\';
        out += parts[i];
    }
    return out;
}

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + '\\' + b;
}

// Builds the mounts of the registry folder without opening a file. The user mount doubles as the
// "already built" flag, so SetRegistryFolder only has to clear it for the next call to build
// mounts for the new folder.
void EnsureStandardMounts() {
    State& s = S();
    if (s.user) return;
    const std::string folder = RegistryFolder();
    auto make = [&](const std::string& label, const std::string& file) {
        auto m = std::make_shared<Mount>();
        m->label = label;
        m->file = folder + "/" + file;
        m->standard = true;
        return m;
    };
    s.standard = {{"SOFTWARE", make("HKLM\\SOFTWARE", "SOFTWARE")},
                  {"SYSTEM", make("HKLM\\SYSTEM", "SYSTEM")},
                  {"BCD00000000", make("HKLM\\BCD00000000", "BCD")}};
    s.user = make("HKCU", "NTUSER.DAT");
}

MountPtr FindNamed(const std::vector<NamedMount>& list, const std::string& name) {
    for (const NamedMount& n : list)
        if (SameRegistryName(n.name, name)) return n.mount;
    return nullptr;
}

// Makes each missing folder along the path. For "/a/b" the leading slash is skipped because path
// is still empty, then "/a" and "/a/b" are made. EEXIST counts as success, which covers parents
// that exist and another process making the same folder at the same moment.
bool MakeFolders(const std::string& folder) {
    std::string path;
    for (size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            if (!path.empty() && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < folder.size()) path += folder[i];
    }
    return true;
}

// The mount's hive, opened (again) when needed. A standard hive that does not exist is
// created when forWrite is set.
HiveFile* HiveOf(const MountPtr& m, bool forWrite, DWORD* error) {
    // A dead mount must not open its file again, or keys from before a folder change or unload
    // would go on reading and writing the old hive.
    if (m->dead) {
        *error = ERROR_KEY_DELETED;
        return nullptr;
    }
    // A dirty hive is kept even if the file changed, since a reload would lose the changes not yet
    // committed. The reset frees the old HiveFile, so pointers from earlier HiveOf calls end here.
    if (m->hive && !m->hive->IsDirty() && m->hive->ChangedOnDisk())
        m->hive.reset();  // another process replaced the file: read the new one
    if (!m->hive) {
        DWORD err = ERROR_SUCCESS;
        m->hive = HiveFile::Open(m->file, true, &err);
        // Reads leave a missing standard hive missing, and a hive loaded by name is not created at
        // all, because standard is false for it.
        if (!m->hive && err == ERROR_FILE_NOT_FOUND && forWrite && m->standard) {
            size_t slash = m->file.find_last_of('/');
            if (slash != std::string::npos) MakeFolders(m->file.substr(0, slash));
            err = HiveFile::CreateEmpty(m->file, "ROOT");
            // ERROR_FILE_EXISTS means that another process made the file after the failed open, so
            // its hive is opened instead.
            if (err == ERROR_SUCCESS || err == ERROR_FILE_EXISTS) m->hive = HiveFile::Open(m->file, true, &err);
        }
        if (!m->hive) {
            // A missing file is the normal state of a standard hive that was never written, so it
            // is returned but not logged.
            if (err != ERROR_FILE_NOT_FOUND)
                CLogWriter::Log("Registry: hive of %s unusable (%s, error %u)", m->label.c_str(), m->file.c_str(), err);
            *error = err;
            return nullptr;
        }
    }
    *error = ERROR_SUCCESS;
    return m->hive.get();
}

// Writes the mount's changes; on failure the in-memory changes are dropped so that the
// registry keeps answering what the file holds.
DWORD CommitMount(const MountPtr& m) {
    // Covers a mount that was never opened as well as one without changes, so callers may commit
    // without checking first.
    if (!m->hive || !m->hive->IsDirty()) return ERROR_SUCCESS;
    DWORD err = m->hive->Commit();
    if (err != ERROR_SUCCESS) m->hive.reset();
    return err;
}

// Every change of a hive reloads it, changes it and commits it with the hive's folder locked
// against other processes, so that no process commits a hive it read before another's commit
// (HiveOf reloads a file that changed). Temporaries a crashed commit left beside the hive go
// while the lock is held. Null (last error set) when the folder cannot be locked.
std::unique_ptr<ProcessFileLock> LockHiveForChange(const MountPtr& m) {
    const std::string folder = FolderOfPath(m->file);
    // The lock is taken on the folder, so the folder has to exist before the first write to a new
    // registry. A failure here shows up as a lock that is not held.
    if (m->standard) MakeFolders(folder);
    auto lock = std::make_unique<ProcessFileLock>(folder);
    // Callers turn this null into a status with GetLastError, so nothing that changes the last
    // error may come between.
    if (!lock->Held()) return nullptr;
    // This has to wait for the lock: before it, a temporary beside the hive could belong to a
    // commit still running in another process.
    RemoveStaleTemporaries(m->file);
    return lock;
}

LSTATUS BadHandle(const char* call) {
    CLogWriter::Log("Registry: %s called with an invalid key handle", call);
    return ERROR_INVALID_HANDLE;
}

// An explicit flag in sam wins over the host profile. With both flags set the 32-bit view is
// chosen, because it is tested first.
bool View32(REGSAM sam) {
    if (sam & KEY_WOW64_32KEY) return true;
    if (sam & KEY_WOW64_64KEY) return false;
    return CurrentHostProfile().wow64;
}

// Resolves hKey\subKey. Called with the lock held.
LSTATUS Resolve(HKEY hKey, const std::string& subKey, REGSAM sam, const char* call, Target* out) {
    State& s = S();
    EnsureStandardMounts();
    std::vector<std::string> parts = SplitKeyPath(subKey);
    // The limit is in UTF-16 units while subKey is UTF-8, which needs at most 3 bytes per unit. So
    // 32767 * 3 = 98301 bytes is the longest text that could still fit.
    if (subKey.size() > kMaxPathChars * 3) {
        CLogWriter::Log("Registry: %s: key path too long (%zu bytes)", call, subKey.size());
        return ERROR_INVALID_PARAMETER;
    }
    for (const std::string& p : parts) {
        // Counted in UTF-16 units, not bytes: 200 letters of two bytes each are 400 bytes but pass
        // as 200.
        if (Utf8ToUtf16(p).size() > 255) {
            CLogWriter::Log("Registry: %s: key name longer than 255 characters", call);
            return ERROR_INVALID_PARAMETER;
        }
    }

    Target t;
    if (IsPredefined(hKey)) {
        if (hKey == HKEY_LOCAL_MACHINE) {
            t.virtualRoot = Root::Machine;
        } else if (hKey == HKEY_USERS) {
            t.virtualRoot = Root::Users;
        } else if (hKey == HKEY_CURRENT_USER) {
            t.mount = s.user;
        } else {  // HKEY_CLASSES_ROOT
            t.virtualRoot = Root::Machine;
            // The root becomes an ordinary path below HKEY_LOCAL_MACHINE, so ".txt" turns into
            // SOFTWARE\Classes\.txt and goes through the same mount lookup and 32-bit view as any
            // other path there.
            parts.insert(parts.begin(), {"SOFTWARE", "Classes"});
        }
    } else {
        Key* k = reinterpret_cast<Key*>(hKey);
        // The membership test has to come before any use of k, which may point to freed memory.
        if (!hKey || !s.keys.count(k)) return BadHandle(call);
        if (k->mount && k->mount->dead) return ERROR_KEY_DELETED;
        t.mount = k->mount;
        t.virtualRoot = k->virtualRoot;
        t.access = k->access;
        // A key opened at Vendor with the subkey App\1 becomes Vendor\App\1. Keys on a virtual
        // root have no path to add.
        if (t.mount) {
            std::vector<std::string> base = SplitKeyPath(k->path);
            parts.insert(parts.begin(), base.begin(), base.end());
        }
    }

    if (!t.mount) {
        // The virtual root itself was meant. The null mount in the result tells callers to answer
        // from the mount lists instead of a hive.
        if (parts.empty()) {
            *out = t;
            return ERROR_SUCCESS;
        }
        const std::string& name = parts[0];
        MountPtr m;
        if (t.virtualRoot == Root::Machine) {
            // The order decides nothing in practice, since Load refuses a name that a standard
            // hive already has.
            m = FindNamed(s.standard, name);
            if (!m) m = FindNamed(s.loadedMachine, name);
        } else {
            m = FindNamed(s.loadedUsers, name);
        }
        if (!m) {
            CLogWriter::Log("Registry: %s: no hive is loaded as %s", call, name.c_str());
            return ERROR_FILE_NOT_FOUND;
        }
        t.mount = m;
        t.virtualRoot = Root::None;
        // The rights of a virtual key cover that key alone and are not carried over into the hive
        // below it.
        t.access = KEY_ALL_ACCESS;
        parts.erase(parts.begin());
        // The mount name is already removed, so in the 32-bit view HKLM\SOFTWARE\Vendor becomes
        // Wow6432Node\Vendor. A path that names Wow6432Node itself is left alone, or the node
        // would be added twice. Other hives have no separate view.
        if (m == FindNamed(s.standard, "SOFTWARE") && View32(sam) &&
            (parts.empty() || !SameRegistryName(parts[0], kWow64Node)))
            parts.insert(parts.begin(), kWow64Node);
    } else if (!IsPredefined(hKey) && t.mount == FindNamed(s.standard, "SOFTWARE") && (sam & KEY_WOW64_32KEY) &&
               !parts.empty() && !SameRegistryName(parts[0], kWow64Node)) {
        // Below an opened key only an explicit KEY_WOW64_32KEY redirects; the host profile was
        // applied when the key was opened from its root. The node goes before the whole path, so
        // Vendor\App becomes Wow6432Node\Vendor\App and not Vendor\Wow6432Node\App.
        parts.insert(parts.begin(), kWow64Node);
    }
    t.path = Join(parts);
    *out = t;
    return ERROR_SUCCESS;
}

// Resolves an open key for a call that needs the rights in need.
LSTATUS KeyTarget(HKEY hKey, REGSAM need, const char* call, Target* out) {
    LSTATUS st = Resolve(hKey, std::string(), 0, call, out);
    if (st != ERROR_SUCCESS) return st;
    // All requested bits must be present. A key opened with KEY_READ (0x20019) has no
    // KEY_SET_VALUE (0x2), so a write through it is denied here, before a lock is taken or a hive
    // opened.
    if ((out->access & need) != need) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// The hive of an existing key; ERROR_KEY_DELETED when an open key vanished.
HiveFile* ExistingKey(HKEY hKey, const Target& t, bool forWrite, LSTATUS* st) {
    DWORD err = ERROR_SUCCESS;
    HiveFile* hive = HiveOf(t.mount, forWrite, &err);
    if (!hive) {
        *st = static_cast<LSTATUS>(err);
        return nullptr;
    }
    // The check is repeated on every call because the key may have been deleted since it was
    // opened, by this process or by another one whose commit HiveOf has just read.
    if (hive->KeyExists(t.path) != ERROR_SUCCESS) {
        *st = IsPredefined(hKey) && t.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        return nullptr;
    }
    *st = ERROR_SUCCESS;
    return hive;
}

// The hive of an existing open key, for a call that needs the rights in need; a key with no
// hive (HKEY_LOCAL_MACHINE, HKEY_USERS themselves) answers noHive. A change (non-null
// *change) locks the hive first. Called with the lock held.
HiveFile* KeyHive(HKEY hKey, REGSAM need, const char* call, bool forWrite, LSTATUS noHive, Target* t, LSTATUS* st,
                  std::unique_ptr<ProcessFileLock>* change = nullptr) {
    *st = KeyTarget(hKey, need, call, t);
    if (*st != ERROR_SUCCESS) return nullptr;
    if (!t->mount) {
        *st = noHive;
        return nullptr;
    }
    if (change && !(*change = LockHiveForChange(t->mount))) {
        *st = static_cast<LSTATUS>(GetLastError());
        return nullptr;
    }
    return ExistingKey(hKey, *t, forWrite, st);
}

// The outcome of one change to the mount's hive: written out when it succeeded.
LSTATUS CommitChange(const MountPtr& m, DWORD err) {
    if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
    return static_cast<LSTATUS>(CommitMount(m));
}

// Names of the mounts below a virtual root, standard ones first, then loaded ones in load order.
// EnumKey indexes into this list. The standard list is filled by the time this runs, because
// callers go through Resolve first.
std::vector<std::string> VirtualChildren(Root root) {
    State& s = S();
    std::vector<std::string> names;
    const std::vector<NamedMount>& loaded = root == Root::Machine ? s.loadedMachine : s.loadedUsers;
    if (root == Root::Machine) {
        for (const NamedMount& n : s.standard) {
            struct stat st {};
            // SOFTWARE and SYSTEM are listed even before their files exist, while BCD00000000
            // appears only once its file is there.
            if (n.name != "BCD00000000" || stat(n.mount->file.c_str(), &st) == 0) names.push_back(n.name);
        }
    }
    for (const NamedMount& n : loaded) names.push_back(n.name);
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Folder and resolver.

void SetRegistryFolder(const std::string& folder) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Open keys still share these mounts after the lists are cleared. Marking them dead makes such
    // keys answer ERROR_KEY_DELETED, while CloseKey still works on them.
    for (NamedMount& n : s.standard) n.mount->dead = true;
    if (s.user) s.user->dead = true;
    s.standard.clear();
    s.user.reset();
    s.folder = folder;
}

std::string RegistryFolder() {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.folder.empty()) return s.folder;
    return ProgramFolder() + "/../registry";
}

void SetHivePathResolver(HivePathResolver resolver) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.resolver = std::move(resolver);
}

// Gives the host path of a hive file. A path that starts with a slash is taken as a host path
// already; others go to the resolver that was set, then to the disk library's one if it is loaded.
// False when neither is there or the path is empty.
bool ResolveHivePath(const std::string& path, std::string* hostPath) {
    if (path.empty()) return false;
    if (path[0] == '/') {
        *hostPath = path;
        return true;
    }
    HivePathResolver resolver;
    {
        State& s = S();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        // Copied so that the resolver runs without the lock taken here. Load calls this function
        // with the lock already held, so in that case it does run under it.
        resolver = s.resolver;
    }
    if (resolver) return resolver(path, hostPath);
    if (&platform::ResolveWindowsPath != nullptr) return platform::ResolveWindowsPath(path, hostPath);
    return false;
}

// Looks only at hives loaded below HKEY_LOCAL_MACHINE; for a standard hive or one below HKEY_USERS
// the result is empty.
std::string LoadedHiveFile(const std::string& mountName) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    MountPtr m = FindNamed(s.loadedMachine, mountName);
    return m ? m->file : std::string();
}

namespace reg {

// Opens or creates a key and registers a handle for it. An open only reads, while a create locks
// the folder, reloads the hive if needed, adds the key and commits before the handle is made, so a
// failed write leaves no handle behind.
LSTATUS OpenKey(HKEY hKey, const std::string& subKey, REGSAM sam, bool create, HKEY* result, DWORD* disposition) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const char* call = create ? "RegCreateKeyEx" : "RegOpenKeyEx";
    if (!result) {
        CLogWriter::Log("Registry: %s without a result pointer", call);
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    Target t;
    LSTATUS st = Resolve(hKey, subKey, sam, call, &t);
    // Resolve answers this error only when no mount has the first name. A create would have to add
    // a mount, which only Load can do.
    if (st == ERROR_FILE_NOT_FOUND && create && !t.mount)
        return ERROR_ACCESS_DENIED;  // no new keys directly below HKEY_LOCAL_MACHINE / HKEY_USERS
    if (st != ERROR_SUCCESS) return st;
    bool created = false;
    if (t.mount) {
        std::unique_ptr<ProcessFileLock> change;
        // Held to the end of this block, past the commit. Plain opens take no file lock and rely
        // on HiveOf to notice a replaced file.
        if (create && !(change = LockHiveForChange(t.mount))) return static_cast<LSTATUS>(GetLastError());
        DWORD err = ERROR_SUCCESS;
        HiveFile* hive = HiveOf(t.mount, create, &err);
        if (!hive) return static_cast<LSTATUS>(err);
        if (create) {
            err = hive->CreateKey(t.path, &created);
            // For a key that existed already the hive should have nothing new to write, and
            // CommitMount then returns at once.
            if (err == ERROR_SUCCESS)
                err = CommitMount(t.mount);
            else if (t.mount->hive && t.mount->hive->IsDirty())
                t.mount->hive.reset();  // drop a half-made chain of keys
            // After a failure the hive may have been reset, so the hive pointer is not used again
            // below.
            if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
        } else if ((err = hive->KeyExists(t.path)) != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(err);
        }
    } else if (create) {
        created = false;
    }
    auto* k = new Key;
    k->mount = t.mount;
    k->virtualRoot = t.virtualRoot;
    k->path = t.path;
    // A virtual root can only be read: KEY_ALL_ACCESS (0xF003F) is cut to KEY_READ (0x20019), so
    // value changes through the handle fail in KeyTarget. Keys in a hive keep the rights as asked
    // for.
    k->access = t.virtualRoot != Root::None ? (sam & KEY_READ) : sam;
    s.keys.insert(k);
    // Counted only after every failure return is passed. An extra count would block Unload for
    // good.
    if (k->mount) ++k->mount->openKeys;
    *result = reinterpret_cast<HKEY>(k);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Closing a predefined root succeeds and does nothing. The key leaves the set before it is
// deleted, so a second close of the same handle is answered with ERROR_INVALID_HANDLE.
LSTATUS CloseKey(HKEY hKey) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (IsPredefined(hKey)) return ERROR_SUCCESS;
    Key* k = reinterpret_cast<Key*>(hKey);
    if (!hKey || !s.keys.count(k)) return BadHandle("RegCloseKey");
    s.keys.erase(k);
    // Safe on a dead mount too, since the key's own shared_ptr keeps it in memory.
    if (k->mount) --k->mount->openKeys;
    k->magic = 0;
    delete k;
    return ERROR_SUCCESS;
}

// A read: no folder lock, and a missing standard hive is not created. The virtual roots hold no
// values, so any name there is not found.
LSTATUS QueryValue(HKEY hKey, const std::string& name, HiveValue* value) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = ERROR_SUCCESS;
    HiveFile* hive = KeyHive(hKey, KEY_QUERY_VALUE, "RegQueryValueEx", false, ERROR_FILE_NOT_FOUND, &t, &st);
    if (!hive) return st;
    return static_cast<LSTATUS>(hive->GetValue(t.path, name, value));
}

LSTATUS SetValue(HKEY hKey, const std::string& name, DWORD type, const uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    // Checked before the handle, so a wrong size is reported first. A REG_DWORD must be exactly 4
    // bytes and a REG_QWORD 8. Null data is accepted only with size 0, which stores an empty
    // value.
    if ((size && !data) || ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size != 4) ||
        (type == REG_QWORD && size != 8)) {
        CLogWriter::Log("Registry: RegSetValueEx: %zu bytes do not fit value type %u", size, type);
        return ERROR_INVALID_PARAMETER;
    }
    Target t;
    LSTATUS st = ERROR_SUCCESS;
    std::unique_ptr<ProcessFileLock> change;
    // With forWrite set a missing standard hive file is made here, but the key itself must still
    // exist in it.
    HiveFile* hive = KeyHive(hKey, KEY_SET_VALUE, "RegSetValueEx", true, ERROR_ACCESS_DENIED, &t, &st, &change);
    if (!hive) return st;
    DWORD err = hive->SetValue(t.path, name, type, data, size);
    if (err != ERROR_SUCCESS) {
        CLogWriter::Log("Registry: RegSetValueEx in %s failed (error %u)", t.mount->label.c_str(), err);
        // A change that failed halfway must not be written by a later commit, so the copy is
        // dropped and the next call reads the file again.
        if (t.mount->hive && t.mount->hive->IsDirty()) t.mount->hive.reset();
        return static_cast<LSTATUS>(err);
    }
    return static_cast<LSTATUS>(CommitMount(t.mount));
}

LSTATUS DeleteValue(HKEY hKey, const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = ERROR_SUCCESS;
    std::unique_ptr<ProcessFileLock> change;
    // Nothing can be deleted from a hive that does not exist, so forWrite is false and no empty
    // file is made for it.
    HiveFile* hive = KeyHive(hKey, KEY_SET_VALUE, "RegDeleteValue", false, ERROR_FILE_NOT_FOUND, &t, &st, &change);
    if (!hive) return st;
    return CommitChange(t.mount, hive->DeleteValue(t.path, name));
}

LSTATUS DeleteKey(HKEY hKey, const std::string& subKey) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = Resolve(hKey, subKey, 0, "RegDeleteKey", &t);
    if (st != ERROR_SUCCESS) return st;
    // Tested before the lock, so that a refused call touches neither the folder nor the hive.
    if (!t.mount || t.path.empty()) return ERROR_ACCESS_DENIED;  // a root or a mount point
    std::unique_ptr<ProcessFileLock> change = LockHiveForChange(t.mount);
    if (!change) return static_cast<LSTATUS>(GetLastError());
    DWORD err = ERROR_SUCCESS;
    // Called after the lock is held, so that the deletion starts from the last committed state of
    // the file.
    HiveFile* hive = HiveOf(t.mount, false, &err);
    if (!hive) return static_cast<LSTATUS>(err);
    return CommitChange(t.mount, hive->DeleteKey(t.path, false));
}

// Lists all values on each call and picks one. With three values, indexes 0 to 2 succeed and 3
// ends the enumeration. No position is kept between calls, so adding or deleting values during a
// loop can shift the indexes.
LSTATUS EnumValue(HKEY hKey, DWORD index, HiveValue* value) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = ERROR_SUCCESS;
    HiveFile* hive = KeyHive(hKey, KEY_QUERY_VALUE, "RegEnumValue", false, ERROR_NO_MORE_ITEMS, &t, &st);
    if (!hive) return st;
    std::vector<HiveValue> values;
    DWORD err = hive->ListValues(t.path, &values);
    if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    *value = std::move(values[index]);
    return ERROR_SUCCESS;
}

// Works like EnumValue, but also answers for the virtual roots, whose children are mounts and have
// no write time, so *lastWrite stays 0.
LSTATUS EnumKey(HKEY hKey, DWORD index, std::string* name, int64_t* lastWrite) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = KeyTarget(hKey, KEY_ENUMERATE_SUB_KEYS, "RegEnumKeyEx", &t);
    if (st != ERROR_SUCCESS) return st;
    std::vector<std::string> names;
    *lastWrite = 0;
    if (!t.mount) {
        names = VirtualChildren(t.virtualRoot);
    } else {
        HiveFile* hive = ExistingKey(hKey, t, false, &st);
        if (!hive) return st;
        DWORD err = hive->ListSubKeys(t.path, &names);
        if (err != ERROR_SUCCESS) return static_cast<LSTATUS>(err);
        if (index < names.size()) {
            HiveKeyInfo info;
            // The time is optional: if the child's details cannot be read, its name is still
            // returned with time 0.
            if (hive->GetKeyInfo(JoinPath(t.path, names[index]), &info) == ERROR_SUCCESS)
                *lastWrite = info.lastWriteTime;
        }
    }
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    *name = names[index];
    return ERROR_SUCCESS;
}

LSTATUS QueryInfo(HKEY hKey, HiveKeyInfo* info) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = KeyTarget(hKey, KEY_QUERY_VALUE, "RegQueryInfoKey", &t);
    if (st != ERROR_SUCCESS) return st;
    if (!t.mount) {
        // Built from the mount names. With no loaded hives and a BCD file present this gives 3
        // subkeys and a longest name of 11 units (BCD00000000); without that file, 2 and 8
        // (SOFTWARE).
        HiveKeyInfo out;
        std::vector<std::string> names = VirtualChildren(t.virtualRoot);
        out.subKeys = static_cast<DWORD>(names.size());
        for (const std::string& n : names)
            out.maxSubKeyNameLen = std::max<DWORD>(out.maxSubKeyNameLen, static_cast<DWORD>(Utf8ToUtf16(n).size()));
        *info = out;
        return ERROR_SUCCESS;
    }
    HiveFile* hive = ExistingKey(hKey, t, false, &st);
    if (!hive) return st;
    return static_cast<LSTATUS>(hive->GetKeyInfo(t.path, info));
}

// Needs no particular right. Changes are committed by the calls that make them, so there is
// normally nothing left to write; a virtual root succeeds without doing anything.
LSTATUS Flush(HKEY hKey) {
    std::lock_guard<std::recursive_mutex> guard(S().lock);
    Target t;
    LSTATUS st = KeyTarget(hKey, 0, "RegFlushKey", &t);
    if (st != ERROR_SUCCESS || !t.mount) return st;
    return static_cast<LSTATUS>(CommitMount(t.mount));
}

// Mounts a hive file under a new name. The name, the path and the file are all checked before the
// list is changed, so a failed call leaves the state as it was.
LSTATUS Load(HKEY hKey, const std::string& name, const std::string& file) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    EnsureStandardMounts();
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) {
        CLogWriter::Log("Registry: RegLoadKey only loads below HKEY_LOCAL_MACHINE or HKEY_USERS");
        return ERROR_INVALID_PARAMETER;
    }
    // The name becomes a single path part in Resolve, so a backslash in it could never be matched,
    // and the 255-unit limit is the same as there.
    if (name.empty() || name.find('\\') != std::string::npos || Utf8ToUtf16(name).size() > 255 || file.empty()) {
        CLogWriter::Log("Registry: RegLoadKey: invalid key name or file");
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<NamedMount>& loaded = hKey == HKEY_LOCAL_MACHINE ? s.loadedMachine : s.loadedUsers;
    // Names must be unique per root, because FindNamed returns the first match. The standard names
    // are reserved only below HKEY_LOCAL_MACHINE.
    if (FindNamed(loaded, name) || (hKey == HKEY_LOCAL_MACHINE && FindNamed(s.standard, name))) {
        CLogWriter::Log("Registry: RegLoadKey: the name %s is in use", name.c_str());
        return ERROR_ALREADY_EXISTS;
    }
    std::string host;
    if (!ResolveHivePath(file, &host)) {
        CLogWriter::Log("Registry: RegLoadKey: cannot resolve the hive path %s", file.c_str());
        return ERROR_PATH_NOT_FOUND;
    }
    char real[PATH_MAX];
    // The resolved path is what gets compared and stored, so that a symbolic link or a path with
    // ".." is recognised as the same file.
    if (!realpath(host.c_str(), real)) {
        DWORD err = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        CLogWriter::Log("Registry: RegLoadKey: hive file %s not found", host.c_str());
        return static_cast<LSTATUS>(err);
    }
    // A mount whose file does not exist yet has no real path and therefore matches nothing.
    auto sameFile = [&](const MountPtr& m) {
        char other[PATH_MAX];
        return m && realpath(m->file.c_str(), other) && std::string(other) == real;
    };
    // Two mounts of one file would each hold their own in-memory copy, and changes made through
    // one would be unknown to the other. So the file is compared with the mounts of both roots,
    // not just the one being loaded to.
    for (const auto* list : {&s.loadedMachine, &s.loadedUsers, &s.standard})
        for (const NamedMount& n : *list)
            if (sameFile(n.mount)) {
                CLogWriter::Log("Registry: RegLoadKey: %s is already mounted", real);
                return ERROR_SHARING_VIOLATION;
            }
    if (sameFile(s.user)) {
        CLogWriter::Log("Registry: RegLoadKey: %s is already mounted", real);
        return ERROR_SHARING_VIOLATION;
    }
    auto m = std::make_shared<Mount>();
    m->label = std::string(hKey == HKEY_LOCAL_MACHINE ? "HKLM\\" : "HKU\\") + name;
    m->file = real;
    DWORD err = ERROR_SUCCESS;
    // Opened now rather than on first use, so that a damaged or unreadable hive is refused by this
    // call and never gets a name.
    m->hive = HiveFile::Open(m->file, true, &err);
    if (!m->hive) {
        CLogWriter::Log("Registry: RegLoadKey %s from %s failed (error %u)", name.c_str(), real, err);
        return static_cast<LSTATUS>(err);
    }
    loaded.push_back({name, m});
    return ERROR_SUCCESS;
}

// Removes a hive loaded by name. The standard hives are not in the searched lists and so cannot be
// unloaded.
LSTATUS Unload(HKEY hKey, const std::string& name) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) {
        CLogWriter::Log("Registry: RegUnLoadKey only unloads below HKEY_LOCAL_MACHINE or HKEY_USERS");
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<NamedMount>& loaded = hKey == HKEY_LOCAL_MACHINE ? s.loadedMachine : s.loadedUsers;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        if (!SameRegistryName(it->name, name)) continue;
        MountPtr m = it->mount;
        // The count covers the hive's root key as well as keys deep inside it; all of them must be
        // closed first.
        if (m->openKeys > 0) {
            CLogWriter::Log("Registry: RegUnLoadKey %s refused: %d key(s) still open", name.c_str(), m->openKeys);
            return ERROR_ACCESS_DENIED;
        }
        DWORD err = CommitMount(m);
        if (err != ERROR_SUCCESS)
            CLogWriter::Log("Registry: RegUnLoadKey %s: last changes not written (error %u)", name.c_str(), err);
        // Set for whoever might still hold the mount, so that HiveOf cannot open the file again
        // through it.
        m->dead = true;
        m->hive.reset();
        // The erase invalidates the iterator, so the loop must be left right after it.
        loaded.erase(it);
        return ERROR_SUCCESS;
    }
    CLogWriter::Log("Registry: RegUnLoadKey: no hive loaded as %s", name.c_str());
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace reg
}  // namespace platform
