// The offline-hive library over the platform's HiveFile: hive and key handles checked
// against the live ones, registry buffer conventions, read-only.
#include "HiveAccess.h"

#include "platform/HiveFile.h"
#include "platform/RegistryBuffers.h"
#include "platform/RegistryKeyInfo.h"
#include "platform/WinRegistry.h"

#include "LogWriter.h"

#include <memory>
#include <mutex>
#include <set>

using namespace platform;

namespace {

struct Hive {
    std::unique_ptr<HiveFile> file;  // null once closed
    std::string path;
};

struct Key {
    std::shared_ptr<Hive> hive;
    std::string path;  // below the root key
};

struct Handles {
    std::mutex lock;
    std::set<std::shared_ptr<Hive>*> hives;
    std::set<Key*> keys;
};

Handles& H() {
    static Handles* h = new Handles;
    return *h;
}

std::shared_ptr<Hive>* AsHive(Handles& h, void* p) {
    auto* hv = static_cast<std::shared_ptr<Hive>*>(p);
    return p && h.hives.count(hv) ? hv : nullptr;
}

Key* AsKey(Handles& h, void* p) {
    auto* k = static_cast<Key*>(p);
    return p && h.keys.count(k) ? k : nullptr;
}

LONG Open(const std::string& path, HANDLE* out, bool writable) {
    if (!out) return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    std::string host;
    if (path.empty() || !ResolveHivePath(path, &host)) {
        CLogWriter::Log("RegAPI::OpenHive: cannot resolve %s", path.c_str());
        return path.empty() ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND;
    }
    DWORD err = ERROR_SUCCESS;
    auto hive = std::make_shared<Hive>();
    hive->file = HiveFile::Open(host, writable, &err);
    if (!hive->file) {
        if (err != ERROR_FILE_NOT_FOUND) CLogWriter::Log("RegAPI::OpenHive: %s unusable (error %u)", host.c_str(), err);
        return static_cast<LONG>(err);
    }
    hive->path = host;
    Handles& h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    auto* handle = new std::shared_ptr<Hive>(std::move(hive));
    h.hives.insert(handle);
    *out = handle;
    return ERROR_SUCCESS;
}

// Key path of an open call: with a hive handle the first component is the hive's own root
// name and is skipped, unless it names an existing subkey of the root (a path given
// without the root name).
std::string PathBelowRoot(const HiveFile& file, const std::string& subKey) {
    std::vector<std::string> parts = SplitKeyPath(subKey);
    if (parts.empty()) return std::string();
    bool isChild = !SameRegistryName(parts[0], file.RootName()) && file.KeyExists(parts[0]) == ERROR_SUCCESS;
    std::string out;
    for (size_t i = isChild ? 0 : 1; i < parts.size(); ++i) out += (out.empty() ? "" : "\\") + parts[i];
    return out;
}

// The key's hive file and path; an error when the handle is not a live key.
LONG Resolve(Handles& h, HKEY hKey, HiveFile** file, std::string* path, const char* call) {
    Key* k = AsKey(h, hKey);
    if (!k) {
        CLogWriter::Log("RegAPI::%s: invalid key handle", call);
        return ERROR_INVALID_HANDLE;
    }
    if (!k->hive->file) return ERROR_KEY_DELETED;  // its hive was closed
    *file = k->hive->file.get();
    *path = k->path;
    return ERROR_SUCCESS;
}

// A live key for one call: the handle table stays locked while the key's hive is used.
struct LockedKey {
    LockedKey(HKEY hKey, const char* call) : guard(H().lock) { status = Resolve(H(), hKey, &file, &path, call); }
    std::lock_guard<std::mutex> guard;
    HiveFile* file = nullptr;
    std::string path;
    LONG status = ERROR_SUCCESS;
};

LONG OpenKey(HANDLE hKey, const std::string& subKey, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Handles& h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    std::shared_ptr<Hive> hive;
    std::string path;
    if (std::shared_ptr<Hive>* hv = AsHive(h, hKey)) {
        hive = *hv;
        if (!hive->file) return ERROR_INVALID_HANDLE;
        path = PathBelowRoot(*hive->file, subKey);
    } else if (Key* k = AsKey(h, hKey)) {
        hive = k->hive;
        if (!hive->file) return ERROR_KEY_DELETED;
        path = k->path;
        for (const std::string& part : SplitKeyPath(subKey)) path += (path.empty() ? "" : "\\") + part;
    } else {
        CLogWriter::Log("RegAPI::RegOpenKeyEx: invalid hive or key handle");
        return ERROR_INVALID_HANDLE;
    }
    DWORD err = hive->file->KeyExists(path);
    if (err != ERROR_SUCCESS) {
        if (err != ERROR_FILE_NOT_FOUND) CLogWriter::Log("RegAPI::RegOpenKeyEx: invalid key path (error %u)", err);
        return static_cast<LONG>(err);
    }
    auto* k = new Key{hive, path};
    h.keys.insert(k);
    *result = reinterpret_cast<HKEY>(k);
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY hKey, const std::string& name, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, bool narrow) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    LockedKey key(hKey, "RegQueryValueEx");
    if (key.status != ERROR_SUCCESS) return key.status;
    HiveValue v;
    DWORD err = key.file->GetValue(key.path, name, &v);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    if (lpType) *lpType = v.type;
    return CopyRegistryData(narrow && IsRegistryStringType(v.type) ? StoredToNarrow(v.data) : v.data, lpData, lpcbData);
}

}  // namespace

namespace RegAPI {

LONG OpenHiveA(LPCSTR hiveFile, HANDLE* hive, bool writable) { return Open(hiveFile ? hiveFile : "", hive, writable); }

LONG OpenHiveW(LPCWSTR hiveFile, HANDLE* hive, bool writable) {
    return Open(hiveFile ? Utf16ToUtf8(hiveFile) : std::string(), hive, writable);
}

LONG CloseHive(HANDLE* hive) {
    if (!hive) return ERROR_INVALID_PARAMETER;
    Handles& h = H();
    std::unique_lock<std::mutex> guard(h.lock);
    if (std::shared_ptr<Hive>* hv = AsHive(h, *hive)) {
        (*hv)->file.reset();  // its keys now answer ERROR_KEY_DELETED
        h.hives.erase(hv);
        delete hv;
        *hive = nullptr;
        return ERROR_SUCCESS;
    }
    if (AsKey(h, *hive)) {
        guard.unlock();
        LONG st = RegAPI::RegCloseKey(static_cast<HKEY>(*hive));
        *hive = nullptr;
        return st;
    }
    CLogWriter::Log("RegAPI::CloseHive: invalid hive handle");
    return ERROR_INVALID_HANDLE;
}

LONG RegOpenKeyExA(HANDLE hKey, LPCSTR lpSubKey, DWORD, REGSAM, HKEY* phkResult) {
    return OpenKey(hKey, lpSubKey ? lpSubKey : "", phkResult);
}

LONG RegOpenKeyExW(HANDLE hKey, LPCWSTR lpSubKey, DWORD, REGSAM, HKEY* phkResult) {
    return OpenKey(hKey, lpSubKey ? Utf16ToUtf8(lpSubKey) : std::string(), phkResult);
}

LONG RegCloseKey(HKEY hKey) {
    Handles& h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    Key* k = AsKey(h, hKey);
    if (!k) {
        CLogWriter::Log("RegAPI::RegCloseKey: invalid key handle");
        return ERROR_INVALID_HANDLE;
    }
    h.keys.erase(k);
    delete k;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    return QueryValue(hKey, lpValueName ? lpValueName : "", lpType, lpData, lpcbData, true);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    return QueryValue(hKey, lpValueName ? Utf16ToUtf8(lpValueName) : std::string(), lpType, lpData, lpcbData, false);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    LockedKey key(hKey, "RegEnumValue");
    if (key.status != ERROR_SUCCESS) return key.status;
    std::vector<HiveValue> values;
    DWORD err = key.file->ListValues(key.path, &values);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
    const HiveValue& v = values[dwIndex];
    LONG st = CopyRegistryName(v.name, lpValueName, lpcchValueName);
    if (st != ERROR_SUCCESS) return st;
    if (lpType) *lpType = v.type;
    return CopyRegistryData(v.data, lpData, lpcbData);
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    LockedKey key(hKey, "RegEnumKeyEx");
    if (key.status != ERROR_SUCCESS) return key.status;
    std::vector<std::string> names;
    DWORD err = key.file->ListSubKeys(key.path, &names);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    LONG st = CopyRegistryName(names[dwIndex], lpName, lpcchName);
    if (st != ERROR_SUCCESS) return st;
    StoreEmptyClass(lpClass, lpcchClass);
    if (lpftLastWriteTime) {
        HiveKeyInfo info;
        key.file->GetKeyInfo(key.path.empty() ? names[dwIndex] : key.path + "\\" + names[dwIndex], &info);
        StoreFileTime(info.lastWriteTime, lpftLastWriteTime);
    }
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    LockedKey key(hKey, "RegQueryInfoKey");
    if (key.status != ERROR_SUCCESS) return key.status;
    HiveKeyInfo info;
    DWORD err = key.file->GetKeyInfo(key.path, &info);
    if (err != ERROR_SUCCESS) return static_cast<LONG>(err);
    StoreKeyInfo(info, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                 lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

}  // namespace RegAPI
