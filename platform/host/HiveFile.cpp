// HiveFile: one hive file through libhivex, with case-insensitive paths and an atomic commit.
#include "platform/HiveFile.h"

#include "platform/AtomicFile.h"

#include "LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <hivex.h>
#include <sys/stat.h>

// The file half's write-back of volume files, when that library is loaded in the process.
namespace platform {
// A weak reference resolves to null when nothing in the process defines the function, so the
// program still links and starts without it. Commit tests the address before the call.
__attribute__((weak, visibility("default"))) DWORD WriteBackVolumeFile(const std::string& linuxPath);
}

namespace platform {

namespace {

constexpr size_t kMaxKeyNameChars = 255;        // one key name, in UTF-16 units
constexpr size_t kMaxValueNameChars = 16383;    // one value name, in UTF-16 units
constexpr size_t kMaxValueData = 1000000;       // what libhivex allocates in one cell
constexpr uint64_t kMaxHiveBytes = 2ull << 30;  // the format's own limit

hive_h* H(void* p) { return static_cast<hive_h*>(p); }

// Owns a malloc'ed buffer handed out by libhivex.
struct Freer {
    void operator()(void* p) const { free(p); }
};
// Arrays and strings from libhivex go into this pointer at once, so the early returns below
// release them too.
template <typename T>
using CPtr = std::unique_ptr<T, Freer>;

// Gives an empty string when libhivex cannot read the name, so a caller cannot tell that case from
// a name that is empty.
std::string NodeName(hive_h* h, hive_node_h node) {
    CPtr<char> name(hivex_node_name(h, node));
    return name ? std::string(name.get()) : std::string();
}

size_t Utf16Length(const std::string& utf8) { return Utf8ToUtf16(utf8).size(); }

// Checks the length alone, in UTF-16 units and not in UTF-8 bytes: 255 letters "é" take 510 bytes
// and pass, while 128 characters outside the basic plane make 256 units and are refused.
DWORD CheckKeyName(const std::string& name) {
    if (Utf16Length(name) > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// libhivex reports failures through errno. The first group becomes a damaged-hive error and the
// second a bad-parameter error; other codes go to ErrorFromErrno together with the caller's
// fallback.
DWORD ErrorFromHivex(int error, DWORD fallback) {
    switch (error) {
    case ENOTSUP:
    case EINVAL:
    case EFAULT:
    case ENOKEY:
        return ERROR_BADDB;
    case ERANGE:
    case EOVERFLOW:
        return ERROR_INVALID_PARAMETER;
    default:
        return ErrorFromErrno(error, fallback);
    }
}

// A child of node by name, compared without regard to case; 0 when absent.
hive_node_h FindChild(hive_h* h, hive_node_h node, const std::string& name) {
    errno = 0;
    // The library's own lookup settles most of the work. A miss is final for a pure ASCII name;
    // one byte of 0x80 or more in the name leads to the slower scan of the children with
    // SameRegistryName.
    hive_node_h quick = hivex_node_get_child(h, node, name.c_str());
    if (quick) return quick;
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return 0;  // libhivex already compared without case
    CPtr<hive_node_h> children(hivex_node_children(h, node));
    if (!children) return 0;
    // The array has no count; a zero handle marks its end.
    for (hive_node_h* c = children.get(); *c; ++c)
        if (SameRegistryName(NodeName(h, *c), name)) return *c;
    return 0;
}

// Fills out only after both the name and the data have been read, so a false result leaves the
// caller's value as it was.
bool ReadValue(hive_h* h, hive_value_h v, HiveValue* out) {
    CPtr<char> key(hivex_value_key(h, v));
    if (!key) return false;
    // A hive may hold any 32-bit type; libhivex stores it in its enum, which is read here as
    // the bytes it holds, never as the enum (a type above 15 is no value of it).
    static_assert(sizeof(hive_type) == sizeof(uint32_t), "hive_type holds a 32-bit type");
    hive_type t;
    size_t len = 0;
    CPtr<char> data(hivex_value_value(h, v, &t, &len));
    if (!data && len != 0) return false;
    out->name = key.get();
    uint32_t type = 0;
    std::memcpy(&type, &t, sizeof type);
    out->type = type;
    out->data.assign(reinterpret_cast<uint8_t*>(data.get()), reinterpret_cast<uint8_t*>(data.get()) + len);
    return true;
}

}  // namespace

// Takes over the open handle, which the destructor closes. The stamp is taken here, so
// ChangedOnDisk compares against the file as it stood at construction or at the last successful
// Commit.
HiveFile::HiveFile(const std::string& path, bool writable, void* handle)
    : m_path(path), m_writable(writable), m_hive(handle), m_stamp(StampOf(path)) {}

// Closing does not save: edits that were not committed are dropped together with the handle.
HiveFile::~HiveFile() {
    if (m_hive) hivex_close(H(m_hive));
}

// When stat fails the stamp keeps its default values, and no error is reported.
HiveFile::Stamp HiveFile::StampOf(const std::string& path) {
    Stamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = static_cast<uint64_t>(st.st_size);
        // Seconds and nanoseconds are folded into one number, so 2 s and 5 ns become 2000000005
        // and two writes within the same second can still differ.
        s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return s;
}

bool HiveFile::ChangedOnDisk() const {
    Stamp now = StampOf(m_path);
    // Device and inode are compared as well as size and time, because a file swapped in by rename
    // may match the old one in both size and time.
    return now.dev != m_stamp.dev || now.ino != m_stamp.ino || now.size != m_stamp.size ||
           now.mtimeNs != m_stamp.mtimeNs;
}

// Returns null with the error set, or an open hive with ERROR_SUCCESS. The type and size are
// checked before libhivex sees the path, so a directory, a device or an oversized file gets a
// definite error code.
std::unique_ptr<HiveFile> HiveFile::Open(const std::string& path, bool writable, DWORD* error) {
    DWORD dummy = 0;
    // Binding to a local when the caller passes no pointer lets the code below assign the error
    // without testing for null.
    DWORD& err = error ? *error : dummy;
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        // The empty path is tested first because stat has not run in that case and errno would be
        // left over from something else.
        err = path.empty() ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        err = ERROR_ACCESS_DENIED;
        CLogWriter::Log("HiveFile: %s is not a regular file", path.c_str());
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxHiveBytes) {
        err = ERROR_BADDB;
        CLogWriter::Log("HiveFile: %s is too large to be a hive", path.c_str());
        return nullptr;
    }
    errno = 0;
    hive_h* h = hivex_open(path.c_str(), writable ? HIVEX_OPEN_WRITE : 0);
    if (!h) {
        // errno is saved before the calls that follow, since they may change it and it is needed
        // twice.
        int e = errno;
        err = ErrorFromHivex(e, ERROR_BADDB);
        CLogWriter::Log("HiveFile: cannot open hive %s: %s", path.c_str(), strerror(e));
        return nullptr;
    }
    err = ERROR_SUCCESS;
    return std::unique_ptr<HiveFile>(new HiveFile(path, writable, h));
}

std::string HiveFile::RootName() const { return NodeName(H(m_hive), hivex_root(H(m_hive))); }

// Walks down from the root one component at a time; a path that splits into no parts gives the
// root itself. The length check sits inside the walk, so a missing parent is reported before an
// overlong name further down is looked at. The node is written only on success.
DWORD HiveFile::Find(const std::string& keyPath, size_t* node) const {
    hive_h* h = H(m_hive);
    hive_node_h cur = hivex_root(h);
    if (!cur) return ERROR_BADDB;
    for (const std::string& part : SplitKeyPath(keyPath)) {
        if (CheckKeyName(part) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
        cur = FindChild(h, cur, part);
        if (!cur) return ERROR_FILE_NOT_FOUND;
    }
    *node = cur;
    return ERROR_SUCCESS;
}

// The result is an error code and not a truth value: ERROR_SUCCESS, which is zero, means the key
// is there.
DWORD HiveFile::KeyExists(const std::string& keyPath) const {
    size_t node = 0;
    return Find(keyPath, &node);
}

// Makes the same walk as Find but collects each name as the hive spells it: "software\MICROSOFT"
// gives "Software\Microsoft" if the keys are stored that way. The root's own name is not part of
// the result, and stored is written only on success.
DWORD HiveFile::CanonicalPath(const std::string& keyPath, std::string* stored) const {
    hive_h* h = H(m_hive);
    hive_node_h cur = hivex_root(h);
    std::string out;
    for (const std::string& part : SplitKeyPath(keyPath)) {
        if (CheckKeyName(part) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
        cur = FindChild(h, cur, part);
        if (!cur) return ERROR_FILE_NOT_FOUND;
        if (!out.empty()) out += '\\';
        out += NodeName(h, cur);
    }
    *stored = out;
    return ERROR_SUCCESS;
}

// Adds whatever components are missing, parents included. A key that exists already succeeds even
// on a read-only hive; access is denied only when something has to be added. If libhivex fails
// part way, the parents added so far stay in the open handle.
DWORD HiveFile::CreateKey(const std::string& keyPath, bool* created) {
    if (created) *created = false;
    std::vector<std::string> parts = SplitKeyPath(keyPath);
    // Every name is checked before the first change, so an overlong last component cannot leave
    // new parents behind.
    for (const std::string& part : parts)
        if (CheckKeyName(part) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
    hive_h* h = H(m_hive);
    hive_node_h cur = hivex_root(h);
    bool made = false;
    for (const std::string& part : parts) {
        hive_node_h next = FindChild(h, cur, part);
        // Reset in each round, so created speaks of the last component alone: with A present and B
        // absent, "A\B" reports true, and a second call reports false.
        made = false;
        if (!next) {
            if (!m_writable) return ERROR_ACCESS_DENIED;
            errno = 0;
            next = hivex_node_add_child(h, cur, part.c_str());
            if (!next) {
                int e = errno;
                CLogWriter::Log("HiveFile: cannot create key %s in %s: %s", keyPath.c_str(), m_path.c_str(),
                                strerror(e));
                return ErrorFromHivex(e, ERROR_CANTWRITE);
            }
            // The new key lives in the open handle until Commit writes it out.
            m_dirty = true;
            made = true;
        }
        cur = next;
    }
    if (created) *created = made;
    return ERROR_SUCCESS;
}

// A missing key is reported as not found even when the hive is read-only, because the lookup comes
// before the access check. The root cannot be deleted.
DWORD HiveFile::DeleteKey(const std::string& keyPath, bool recursive) {
    size_t node = 0;
    DWORD error = Find(keyPath, &node);
    if (error != ERROR_SUCCESS) return error;
    hive_h* h = H(m_hive);
    if (!m_writable || node == hivex_root(h)) return ERROR_ACCESS_DENIED;
    // libhivex removes a node with everything below it, so without this test a non-recursive call
    // would take the subkeys along.
    if (!recursive && hivex_node_nr_children(h, node) != 0) return ERROR_ACCESS_DENIED;
    errno = 0;
    if (hivex_node_delete_child(h, node) != 0) {
        int e = errno;
        CLogWriter::Log("HiveFile: cannot delete key %s in %s: %s", keyPath.c_str(), m_path.c_str(), strerror(e));
        return ErrorFromHivex(e, ERROR_CANTWRITE);
    }
    m_dirty = true;
    return ERROR_SUCCESS;
}

DWORD HiveFile::ListSubKeys(const std::string& keyPath, std::vector<std::string>* names) const {
    size_t node = 0;
    DWORD error = Find(keyPath, &node);
    if (error != ERROR_SUCCESS) return error;
    // Cleared after the lookup, so a missing key leaves the caller's list untouched.
    names->clear();
    CPtr<hive_node_h> children(hivex_node_children(H(m_hive), node));
    if (!children) return ERROR_BADDB;
    for (hive_node_h* c = children.get(); *c; ++c) names->push_back(NodeName(H(m_hive), *c));
    return ERROR_SUCCESS;
}

DWORD HiveFile::ListValues(const std::string& keyPath, std::vector<HiveValue>* values) const {
    size_t node = 0;
    DWORD error = Find(keyPath, &node);
    if (error != ERROR_SUCCESS) return error;
    values->clear();
    CPtr<hive_value_h> list(hivex_node_values(H(m_hive), node));
    if (!list) return ERROR_BADDB;
    for (hive_value_h* v = list.get(); *v; ++v) {
        HiveValue value;
        // One unreadable value fails the whole listing. SetValue and DeleteValue write back what
        // this returns, so skipping a value here would erase it from the key. On this error the
        // list may hold the values read before it.
        if (!ReadValue(H(m_hive), *v, &value)) return ERROR_BADDB;
        values->push_back(std::move(value));
    }
    return ERROR_SUCCESS;
}

// Reads all values of the key and moves out the first whose name matches without regard to case.
// The output is written only on a match.
DWORD HiveFile::GetValue(const std::string& keyPath, const std::string& name, HiveValue* value) const {
    std::vector<HiveValue> values;
    DWORD error = ListValues(keyPath, &values);
    if (error != ERROR_SUCCESS) return error;
    for (HiveValue& v : values) {
        if (SameRegistryName(v.name, name)) {
            *value = std::move(v);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// Name lengths are the longest in UTF-16 units without a terminator, and data lengths are in
// bytes: subkeys "Run" and "RunOnce" give a count of 2 and a maximum of 7. Results gather in a
// local copy, so an error leaves info unchanged.
DWORD HiveFile::GetKeyInfo(const std::string& keyPath, HiveKeyInfo* info) const {
    size_t node = 0;
    DWORD error = Find(keyPath, &node);
    if (error != ERROR_SUCCESS) return error;
    std::vector<std::string> subKeys;
    std::vector<HiveValue> values;
    if ((error = ListSubKeys(keyPath, &subKeys)) != ERROR_SUCCESS ||
        (error = ListValues(keyPath, &values)) != ERROR_SUCCESS)
        return error;
    HiveKeyInfo out;
    out.subKeys = static_cast<DWORD>(subKeys.size());
    for (const std::string& s : subKeys)
        out.maxSubKeyNameLen = std::max<DWORD>(out.maxSubKeyNameLen, static_cast<DWORD>(Utf16Length(s)));
    out.values = static_cast<DWORD>(values.size());
    for (const HiveValue& v : values) {
        out.maxValueNameLen = std::max<DWORD>(out.maxValueNameLen, static_cast<DWORD>(Utf16Length(v.name)));
        out.maxValueDataLen = std::max<DWORD>(out.maxValueDataLen, static_cast<DWORD>(v.data.size()));
    }
    out.lastWriteTime = hivex_node_timestamp(H(m_hive), node);
    *info = out;
    return ERROR_SUCCESS;
}

// libhivex replaces the values of a node as a whole, so one value is set by reading the full list,
// changing or appending one entry and writing the list back. The others keep their place.
DWORD HiveFile::SetValue(const std::string& keyPath, const std::string& name, DWORD type, const void* data,
                         size_t size) {
    // Null data is accepted with a size of zero, which stores an empty value.
    if (Utf16Length(name) > kMaxValueNameChars || size > kMaxValueData || (size && !data))
        return ERROR_INVALID_PARAMETER;
    size_t node = 0;
    std::vector<HiveValue> values;
    DWORD error = ValuesToChange(keyPath, &node, &values);
    if (error != ERROR_SUCCESS) return error;
    HiveValue fresh;
    fresh.name = name;
    fresh.type = type;
    fresh.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    bool replaced = false;
    for (HiveValue& v : values) {
        if (SameRegistryName(v.name, name)) {
            fresh.name = v.name;  // keep the stored spelling, as Windows does
            v = fresh;
            replaced = true;
            break;
        }
    }
    if (!replaced) values.push_back(fresh);
    return WriteValues(node, values, "set");
}

// Works like SetValue, by writing back the list without the one entry. When the name is absent
// nothing is written.
DWORD HiveFile::DeleteValue(const std::string& keyPath, const std::string& name) {
    size_t node = 0;
    std::vector<HiveValue> values;
    DWORD error = ValuesToChange(keyPath, &node, &values);
    if (error != ERROR_SUCCESS) return error;
    auto it =
        std::find_if(values.begin(), values.end(), [&](const HiveValue& v) { return SameRegistryName(v.name, name); });
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    values.erase(it);
    return WriteValues(node, values, "delete");
}

// The shared first half of SetValue and DeleteValue: it yields the node to write to and its
// present values. The access check comes first here, so a read-only hive is refused before the key
// is looked up.
DWORD HiveFile::ValuesToChange(const std::string& keyPath, size_t* node, std::vector<HiveValue>* values) const {
    if (!m_writable) return ERROR_ACCESS_DENIED;
    DWORD error = Find(keyPath, node);
    if (error != ERROR_SUCCESS) return error;
    return ListValues(keyPath, values);
}

// The entries borrow the name and data pointers of values, so that vector must not change until
// the library call has returned. An empty list is valid and leaves the key without values, as when
// DeleteValue removes the last one.
DWORD HiveFile::WriteValues(size_t node, std::vector<HiveValue>& values, const char* action) {
    std::vector<hive_set_value> set(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        set[i].key = const_cast<char*>(values[i].name.c_str());
        const uint32_t type = values[i].type;
        // The counterpart of the copy in ReadValue: the type's bits go into the enum field
        // unchanged, so types the enum does not name survive a rewrite.
        std::memcpy(&set[i].t, &type, sizeof type);
        set[i].len = values[i].data.size();
        set[i].value = reinterpret_cast<char*>(values[i].data.data());
    }
    errno = 0;
    if (hivex_node_set_values(H(m_hive), node, set.size(), set.data(), 0) != 0) {
        int e = errno;
        CLogWriter::Log("HiveFile: cannot %s value in %s: %s", action, m_path.c_str(), strerror(e));
        return ErrorFromHivex(e, ERROR_CANTWRITE);
    }
    m_dirty = true;
    return ERROR_SUCCESS;
}

// libhivex writes to the temporary path, not to the hive's own, so a failure while writing does
// not touch the hive. The file is written even when nothing has changed. The result can also be
// that of the write-back, which runs after the replacement has succeeded.
DWORD HiveFile::Commit() {
    if (!m_writable) return ERROR_ACCESS_DENIED;
    DWORD error = ReplaceFileAtomically(m_path, [this](const std::string& temp) -> DWORD {
        errno = 0;
        if (hivex_commit(H(m_hive), temp.c_str(), 0) != 0) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        CLogWriter::Log("HiveFile: cannot commit %s (error %u); the file on disk is unchanged", m_path.c_str(), error);
        return error;
    }
    // Cleared only after success, so a failed commit leaves the edits marked as pending and can be
    // tried again.
    m_dirty = false;
    // Without a new stamp ChangedOnDisk would take this very commit for a change made by someone
    // else.
    m_stamp = StampOf(m_path);
    // A hive of a volume is a copy of the file inside the volume's file system: it goes back.
    if (&platform::WriteBackVolumeFile != nullptr) return platform::WriteBackVolumeFile(m_path);
    return ERROR_SUCCESS;
}

}  // namespace platform
