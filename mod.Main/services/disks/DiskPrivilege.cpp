// Process privileges, offline registry hives and the MountedDevices entries of a SYSTEM
// hive that tie drive letters to {disk signature, partition offset}.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <platform/WinDisk.h>
#include <platform/WinHost.h>
#include <platform/WinPrivilege.h>
#include <platform/WinRegistry.h>

#include "DiskGeometry.h"

namespace {

// One basic-disk MountedDevices value: exactly 12 bytes of binary data. Values of any
// other form (device paths, "DMIO:ID:" records ...) are never read as positions.
struct MountedValue {
    // Value name exactly as enumerated; rewriting or deleting an entry goes through this name.
    std::string name;
    // Bytes 0 to 3 of the data.
    uint32_t signature = 0;
    // Bytes 4 to 11 of the data: a position in bytes, not sectors, so callers divide it by the
    // sector size before comparing.
    int64_t offset = 0;
};

// Accepts only the 12-byte binary form and leaves `value` untouched otherwise. The copies go
// through memcpy because the 64-bit offset sits at byte 4, where it need not be aligned.
bool ParseMountedValue(DWORD type, const uint8_t* data, DWORD size, MountedValue& value) {
    if (type != REG_BINARY || size != 12) return false;
    std::memcpy(&value.signature, data, 4);
    std::memcpy(&value.offset, data + 4, 8);
    return true;
}

// A sector size of 0 means unknown and becomes 512, so the divisions by this result cannot divide
// by zero.
unsigned SectorBytes(unsigned bytesPerSector) { return bytesPerSector ? bytesPerSector : 512; }

// Scoped handle to a key under HKEY_LOCAL_MACHINE. Its lifetime matters for loaded hives: a hive
// cannot be unloaded while a handle into it is open.
class Key {
public:
    Key(const char* path, REGSAM access) {
        // A null path and a failed open both end as a null handle, so users test get() before any
        // registry call.
        if (!path || RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    // Two copies would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Every basic-disk value of the key, read before anything is changed.
std::vector<MountedValue> ReadMountedValues(HKEY key) {
    std::vector<MountedValue> values;
    for (DWORD index = 0;; ++index) {
        char name[512] = {};
        // Set again on each pass, because RegEnumValueA overwrites both lengths with the sizes of
        // the value it returned.
        DWORD nameLength = sizeof(name);
        uint8_t data[1024] = {};
        DWORD size = sizeof(data), type = 0;
        LSTATUS rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // A value too large for the buffers is skipped this way; it could not have the 12-byte
        // form anyway.
        if (rc != ERROR_SUCCESS) continue;
        MountedValue value;
        if (!ParseMountedValue(type, data, size, value)) continue;
        value.name.assign(name, strnlen(name, sizeof(name)));
        values.push_back(value);
    }
    return values;
}

// The inverse of ParseMountedValue: signature in bytes 0 to 3, byte offset in 4 to 11. An existing
// value of that name is replaced.
bool WriteMountedValue(HKEY key, const std::string& name, uint32_t signature, int64_t offset) {
    uint8_t data[12];
    std::memcpy(data, &signature, 4);
    std::memcpy(data + 4, &offset, 8);
    return RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data, sizeof(data)) == ERROR_SUCCESS;
}

// Stops at the first failure, and the values deleted before it stay deleted. An empty list
// succeeds.
bool DeleteValues(HKEY key, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (RegDeleteValueA(key, name.c_str()) != ERROR_SUCCESS) return false;
    return true;
}

// `keyOpened` tells a key that cannot be opened from a letter that has no 12-byte value;
// GetMountedDeviceSector turns that difference into 0 or -1.
bool ReadLetterValue(const char* key, char letter, MountedValue& value, bool& keyOpened) {
    Key k(key, KEY_QUERY_VALUE);
    keyOpened = k.get() != nullptr;
    if (!keyOpened) return false;
    char name[32];
    std::snprintf(name, sizeof(name), "\\DosDevices\\%c:", letter);
    uint8_t data[1024] = {};
    DWORD size = sizeof(data), type = 0;
    if (RegQueryValueExA(k.get(), name, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    return ParseMountedValue(type, data, size, value);
}

}  // namespace

// `privilege` is the low half of the privilege's LUID; the high half is 0. A nonzero result means
// the adjustment call went through: AdjustTokenPrivileges also succeeds when the token does not
// hold the privilege and reports that only through GetLastError.
int EnableProcessPrivilege(uint32_t privilege) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) || !token) return 0;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid.LowPart = privilege;
    privileges.Privileges[0].Luid.HighPart = 0;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    BOOL ok = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
    CloseHandle(token);
    return ok;
}

bool LoadRegistryHive(const char* subKey, const char* hiveFile) {
    // RegLoadKeyA requires both privileges in the token. The results are not checked here because
    // a missing privilege makes the load itself fail.
    EnableProcessPrivilege(SE_RESTORE_PRIVILEGE);
    EnableProcessPrivilege(SE_BACKUP_PRIVILEGE);
    return RegLoadKeyA(HKEY_LOCAL_MACHINE, subKey, hiveFile) == ERROR_SUCCESS;
}

// Unloading needs the same two privileges as loading, and every handle opened below `subKey` must
// be closed first.
bool UnloadRegistryHive(const char* subKey) {
    EnableProcessPrivilege(SE_RESTORE_PRIVILEGE);
    EnableProcessPrivilege(SE_BACKUP_PRIVILEGE);
    return RegUnLoadKeyA(HKEY_LOCAL_MACHINE, subKey) == ERROR_SUCCESS;
}

// 0 stands for every failure, so a stored signature of 0 cannot be told from a missing entry.
uint32_t GetMountedDeviceSignature(const char* key, char letter) {
    MountedValue value;
    bool opened = false;
    return ReadLetterValue(key, letter, value, opened) ? value.signature : 0;
}

// Returns -1 when the key opens but holds no basic-disk value for the letter, and 0 when the key
// does not open. Otherwise the byte offset becomes sectors: 1048576 with 512-byte sectors gives
// 2048.
int64_t GetMountedDeviceSector(const char* key, char letter, unsigned bytesPerSector) {
    MountedValue value;
    bool opened = false;
    if (!ReadLetterValue(key, letter, value, opened)) return opened ? -1 : 0;
    return value.offset / SectorBytes(bytesPerSector);
}

// Moves the entries of one disk from `oldSector` to `newSector`. Returns false when no entry stood
// at the old position, so a false result does not by itself mean a registry error.
bool RepointMountedDevice(const char* key, unsigned signature, int64_t oldSector, int64_t newSector,
                          unsigned bytesPerSector) {
    // The entry would be rewritten and then removed as stale: equal positions change nothing.
    if (oldSector == newSector) return false;
    Key k(key, KEY_ALL_ACCESS);
    if (!k.get()) return false;
    const unsigned bps = SectorBytes(bytesPerSector);
    bool result = false;
    std::vector<std::string> stale;
    // The loop runs over a list read beforehand, so writing values cannot disturb an enumeration
    // in progress.
    for (const MountedValue& value : ReadMountedValues(k.get())) {
        if (value.signature != signature) continue;
        const int64_t sector = value.offset / bps;
        // Entries already at the new position would compete with the moved one. They are only
        // collected here and are deleted after a successful write, so a failed move keeps them.
        if (sector == newSector) stale.push_back(value.name);
        if (sector == oldSector) result = WriteMountedValue(k.get(), value.name, signature, newSector * bps);
    }
    if (result && !DeleteValues(k.get(), stale)) result = false;
    return result;
}

// The two sector lists are parallel: an entry of the source disk at sourceSectors[i] is rewritten
// to the target signature at targetSectors[i]. With {2048}, {4096} and 512-byte sectors, offset
// 1048576 becomes 2097152. Surplus elements of the longer list are ignored.
bool MoveMountedDevices(const char* key, unsigned sourceSignature, unsigned targetSignature,
                        const std::vector<int64_t>& sourceSectors, const std::vector<int64_t>& targetSectors,
                        unsigned bytesPerSector) {
    Key k(key, KEY_ALL_ACCESS);
    if (!k.get()) return false;
    const unsigned bps = SectorBytes(bytesPerSector);
    bool result = false;
    std::vector<std::string> stale, written;
    for (const MountedValue& value : ReadMountedValues(k.get())) {
        const int64_t sector = value.offset / bps;
        bool rewritten = false;
        if (value.signature == sourceSignature) {
            for (size_t i = 0; i < sourceSectors.size() && i < targetSectors.size(); ++i) {
                if (sourceSectors[i] != sector) continue;
                // Flushed after each write, so an entry counts as moved only once the registry has
                // reported it stored. The first failure returns at once, leaving earlier rewrites
                // in place and stale entries undeleted.
                result = WriteMountedValue(k.get(), value.name, targetSignature, targetSectors[i] * bps) &&
                         RegFlushKey(k.get()) == ERROR_SUCCESS;
                if (!result) return false;
                written.push_back(value.name);
                rewritten = true;
                break;
            }
        }
        // A value this walk wrote is never removed as stale.
        if (!rewritten && value.signature == targetSignature)
            for (int64_t t : targetSectors)
                if (t == sector) {
                    stale.push_back(value.name);
                    break;
                }
    }
    // Stale entries go only when at least one entry was rewritten; without a match the hive stays
    // as it was.
    if (result && !DeleteValues(k.get(), stale)) result = false;
    return result;
}

// Works with two hives: the running system's MountedDevices supplies the letter's current
// signature and sector, and the hive file on that drive gets its entry moved from `oldSector` to
// that sector.
bool RepointOfflineDriveLetter(char driveLetter, int64_t oldSector, unsigned bytesPerSector) {
    std::string folder;
    for (const char* candidate : {"C:\\Windows", "C:\\WinNT"}) {
        std::string base(candidate);
        base[0] = driveLetter;
        if (FileExists((base + "\\System32\\Config\\System").c_str())) {
            folder = base;
            break;
        }
    }
    if (folder.empty() || !IsWindowsFolder(folder.c_str())) return false;
    const uint32_t signature = GetMountedDeviceSignature("System\\MountedDevices", driveLetter);
    // Without a signature there is no basic-disk entry to look for in the offline hive.
    if (signature == 0) return false;
    const int64_t sector = GetMountedDeviceSector("System\\MountedDevices", driveLetter, bytesPerSector);
    if (sector == -1) return false;
    const std::string hive = folder + "\\System32\\Config\\System";
    // Clears a hive still mounted under this name, which would make the load fail. Failure is the
    // normal case here and is ignored.
    UnloadRegistryHive("TempSystem");
    if (!LoadRegistryHive("TempSystem", hive.c_str())) return false;
    bool result = RepointMountedDevice("TempSystem\\MountedDevices", signature, oldSector, sector, bytesPerSector);
    // Possible at this point because RepointMountedDevice closed its key handle when it returned.
    UnloadRegistryHive("TempSystem");
    return result;
}
