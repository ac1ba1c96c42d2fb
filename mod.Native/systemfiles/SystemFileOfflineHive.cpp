/*
 * Edits registry hives of a Windows that is not running by mounting the hive file under
 * HKEY_LOCAL_MACHINE, opening keys below the mount name and unloading it again. Keys must be
 * closed before the unload, which Windows refuses while a handle is open; the scoped mount and key
 * objects ensure this when the mount is declared first. Naming the default boot entry uses two
 * mounts in turn: SOFTWARE for the product name, then the BCD store.
 */
#include "SystemFileOfflineHive.h"

#include <cstring>
#include <string>

#include <LogWriter.h>
#include <platform/WinHost.h>
#include <platform/WinPrivilege.h>

#include "SystemFileText.h"

using sysfiles::WString;

bool EnableBackupRestorePrivileges(DWORD privilege) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), MAXIMUM_ALLOWED, &token)) return false;
    TOKEN_PRIVILEGES state{};
    state.PrivilegeCount = 1;
    // The privilege number serves directly as the low half of the LUID with a zero high half, so
    // no look-up by name is needed.
    state.Privileges[0].Luid.LowPart = privilege;
    state.Privileges[0].Luid.HighPart = 0;
    state.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const BOOL ok = AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr);
    CloseHandle(token);
    // True means the call itself succeeded; Windows also reports success when the token does not
    // hold the privilege.
    return ok != 0;
}

bool LoadOfflineHive(const char16_t* mountName, const char16_t* hiveFile) {
    if (!mountName || !hiveFile) return false;
    // The results are not checked here: if a privilege is lacking, RegLoadKeyW fails and its
    // status decides.
    EnableBackupRestorePrivileges(SE_BACKUP_PRIVILEGE);
    EnableBackupRestorePrivileges(SE_RESTORE_PRIVILEGE);
    const LSTATUS status = RegLoadKeyW(HKEY_LOCAL_MACHINE, mountName, hiveFile);
    if (status != ERROR_SUCCESS)
        CLogWriter::Log("LoadOfflineHive: %s from %s failed (%d)", sysfiles::Narrow(mountName).c_str(),
                        sysfiles::Narrow(hiveFile).c_str(), static_cast<int>(status));
    return status == ERROR_SUCCESS;
}

bool UnloadOfflineHive(const char16_t* mountName) {
    if (!mountName) return false;
    EnableBackupRestorePrivileges(SE_BACKUP_PRIVILEGE);
    EnableBackupRestorePrivileges(SE_RESTORE_PRIVILEGE);
    return RegUnLoadKeyW(HKEY_LOCAL_MACHINE, mountName) == ERROR_SUCCESS;
}

HKEY OpenOfflineKey(const char16_t* keyPath) {
    HKEY key = nullptr;
    if (!keyPath || RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool CloseOfflineKey(HKEY key) {
    // Writes pending changes to the hive file before the handle goes; closing alone does not wait
    // for that.
    RegFlushKey(key);
    return RegCloseKey(key) == ERROR_SUCCESS;
}

bool QueryOfflineValue(HKEY key, const char16_t* name, void* buffer, DWORD* size, DWORD* type) {
    return RegQueryValueExW(key, name, nullptr, type, static_cast<LPBYTE>(buffer), size) == ERROR_SUCCESS;
}

bool SetOfflineValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool EnumOfflineValueName(HKEY key, DWORD index, char16_t* name, DWORD* length) {
    return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Keeps the pointer, not a copy, and the destructor uses it again, so mountName must outlive the
// object. The kMount constants do.
COfflineHiveMount::COfflineHiveMount(const char16_t* mountName, const char16_t* hiveFile) : m_name(mountName) {
    UnloadOfflineHive(mountName);  // a mount left over from an earlier run
    m_loaded = LoadOfflineHive(mountName, hiveFile);
}

COfflineHiveMount::~COfflineHiveMount() {
    // A failed load leaves nothing of this object's to unload.
    if (m_loaded) UnloadOfflineHive(m_name);
}

namespace {

// A REG_SZ value of at most bytes bytes, cut at its first zero; false when it is missing,
// of another type or larger than the buffer.
bool ReadStringValue(HKEY key, const char16_t* name, size_t bytes, WString* text) {
    // One character more than asked for, zero-filled: 400 bytes give 201 characters, so a value
    // stored without its closing zero still ends.
    std::u16string buffer(bytes / 2 + 1, u'\0');
    // Passes the limit without the spare character, so a value of more than 400 bytes fails the
    // query instead of being cut.
    DWORD size = static_cast<DWORD>(bytes);
    DWORD type = REG_NONE;
    if (!QueryOfflineValue(key, name, &buffer[0], &size, &type) || type != REG_SZ) return false;
    *text = sysfiles::FromBuffer(buffer.data(), size / 2);
    return true;
}

}  // namespace

bool SetDescriptionFromProductName(const char16_t* windowsVolumePath, const char16_t* bcdFile) {
    if (!windowsVolumePath || !bcdFile) return false;
    const WString hive = sysfiles::Join(windowsVolumePath, "\\Windows\\System32\\Config\\SOFTWARE");
    WString productName;
    {
        // The inner scope ends this mount before the store is mounted. The key is declared after
        // the mount and so is destroyed, and closed, first.
        COfflineHiveMount mount(kMountSoftware, hive.c_str());
        if (!mount.IsLoaded()) return false;
        COfflineKey key(u"TmpSoftWare\\Microsoft\\Windows NT\\CurrentVersion");
        if (!key) return false;
        // A name that does not fit 400 bytes, or of another type, reads as empty.
        if (!ReadStringValue(key.Get(), u"ProductName", 400, &productName)) productName.clear();
    }
    if (productName.empty()) return false;
    return SetBcdDefaultDescription(bcdFile, productName.c_str());
}

bool SetBcdDefaultDescription(const char16_t* bcdFile, const char16_t* text) {
    if (!bcdFile || !text || !*text) return false;
    COfflineHiveMount mount(kMountBcd, bcdFile);
    if (!mount.IsLoaded()) return false;

    // Declared outside the scope below so that the identifier survives the closing of the key it
    // was read from.
    WString defaultEntry;
    {
        COfflineKey key(u"TmpBCD\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\23000003");
        if (!key || !ReadStringValue(key.Get(), u"Element", 1024, &defaultEntry)) return false;
    }
    // The entry's identifier becomes part of a key path: only a braced GUID is accepted.
    if (!sysfiles::IsBracedGuidText(defaultEntry)) {
        CLogWriter::Log("SetBcdDefaultDescription: default entry is not an identifier");
        return false;
    }
    // The braces are part of the key name, so the identifier is inserted as read, between
    // "Objects\" and "\Elements".
    const WString descriptionKey = u"TmpBCD\\Objects\\" + defaultEntry + u"\\Elements\\12000004";
    COfflineKey key(descriptionKey.c_str());
    if (!key) return false;
    const WString value(text);
    // The size is in bytes and includes the closing zero: a text of 10 characters is written as 22
    // bytes.
    return SetOfflineValue(key.Get(), u"Element", REG_SZ, value.c_str(), static_cast<DWORD>(2 * (value.size() + 1)));
}
