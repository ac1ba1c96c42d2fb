// Offline registry hives of the boot-file generators: a hive file (an installed Windows'
// SOFTWARE or SYSTEM hive, a BCD store) mounted under HKEY_LOCAL_MACHINE by a fixed name,
// its keys and values, and the description of a BCD store's default boot entry.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>

#include <platform/WinRegistry.h>

// Fixed mount names; a name is unloaded before it is loaded again.
constexpr const char16_t* kMountSoftware = u"TmpSoftWare";
constexpr const char16_t* kMountBcd = u"TmpBCD";
constexpr const char16_t* kMountSystem = u"TempSystem";

// Enables one privilege (17 backup, 18 restore) in the process token.
DW_NATIVE_EXPORT bool EnableBackupRestorePrivileges(DWORD privilege);
// RegLoadKeyW / RegUnLoadKeyW under HKEY_LOCAL_MACHINE, after enabling both privileges.
DW_NATIVE_EXPORT bool LoadOfflineHive(const char16_t* mountName, const char16_t* hiveFile);
DW_NATIVE_EXPORT bool UnloadOfflineHive(const char16_t* mountName);

// A key below HKEY_LOCAL_MACHINE opened with KEY_ALL_ACCESS, or null.
DW_NATIVE_EXPORT HKEY OpenOfflineKey(const char16_t* keyPath);
// Flushes and closes the key; true when the close succeeded.
DW_NATIVE_EXPORT bool CloseOfflineKey(HKEY key);
// Reads a value into buffer; *size is the buffer's size in, the value's size out. The type
// goes to *type when asked.
DW_NATIVE_EXPORT bool QueryOfflineValue(HKEY key, const char16_t* name, void* buffer, DWORD* size,
                                        DWORD* type = nullptr);
DW_NATIVE_EXPORT bool SetOfflineValue(HKEY key, const char16_t* name, DWORD type, const void* data, DWORD size);
// Name of value number index; *length is the buffer's length in characters in, the name's out.
DW_NATIVE_EXPORT bool EnumOfflineValueName(HKEY key, DWORD index, char16_t* name, DWORD* length);

// Names the store's default boot entry after the installed Windows' "ProductName" (read from
// the SOFTWARE hive on the Windows volume).
DW_NATIVE_EXPORT bool SetDescriptionFromProductName(const char16_t* windowsVolumePath, const char16_t* bcdFile);
// Writes text as the description of the store's default boot entry.
DW_NATIVE_EXPORT bool SetBcdDefaultDescription(const char16_t* bcdFile, const char16_t* text);

// Mounts a hive for the life of the object and unloads it on every way out.
class DW_NATIVE_EXPORT COfflineHiveMount {
public:
    COfflineHiveMount(const char16_t* mountName, const char16_t* hiveFile);
    ~COfflineHiveMount();
    COfflineHiveMount(const COfflineHiveMount&) = delete;
    COfflineHiveMount& operator=(const COfflineHiveMount&) = delete;
    bool IsLoaded() const { return m_loaded; }

private:
    const char16_t* m_name;
    bool m_loaded;
};

// A key opened with OpenOfflineKey, closed on every way out.
class COfflineKey {
public:
    explicit COfflineKey(const char16_t* keyPath) : m_key(OpenOfflineKey(keyPath)) {}
    ~COfflineKey() {
        if (m_key) CloseOfflineKey(m_key);
    }
    COfflineKey(const COfflineKey&) = delete;
    COfflineKey& operator=(const COfflineKey&) = delete;
    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key;
};
