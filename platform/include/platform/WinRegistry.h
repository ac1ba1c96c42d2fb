// The Windows registry calls the program makes, over hive files read and written with
// libhivex: HKEY_LOCAL_MACHINE is the SOFTWARE and SYSTEM hives of the registry folder (and
// the system BCD store as "BCD00000000") plus the offline hives loaded under it by name;
// HKEY_CURRENT_USER is the NTUSER.DAT hive. Names match without regard to case, every
// write is committed to a temporary file and renamed over the hive, and all calls may be
// made from any thread.
#pragma once

#include "platform/HostTypes.h"

#include <functional>
#include <string>

// Predefined keys.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

// Access rights and registry views.
enum : REGSAM {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_WOW64_64KEY = 0x0100,
    KEY_WOW64_32KEY = 0x0200,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_EXECUTE = 0x20019,
    KEY_ALL_ACCESS = 0xF003F,
};

// Value types.
enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_LITTLE_ENDIAN = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
    REG_QWORD_LITTLE_ENDIAN = 11,
};

// Key creation options and dispositions.
enum : DWORD {
    REG_OPTION_NON_VOLATILE = 0,
    REG_OPTION_VOLATILE = 1,
    REG_CREATED_NEW_KEY = 1,
    REG_OPENED_EXISTING_KEY = 2,
};

// Opens an existing key below hKey; the handle goes to *phkResult (null on failure).
DW_PLATFORM_EXPORT LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                         HKEY* phkResult);
DW_PLATFORM_EXPORT LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                         HKEY* phkResult);
// Opens a key, creating it and any missing key above it; the class and security are ignored.
DW_PLATFORM_EXPORT LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                           REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                           HKEY* phkResult, LPDWORD lpdwDisposition);
DW_PLATFORM_EXPORT LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                           REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                           HKEY* phkResult, LPDWORD lpdwDisposition);
// Releases a key handle; predefined keys are accepted and ignored.
DW_PLATFORM_EXPORT LSTATUS RegCloseKey(HKEY hKey);
// Reads a value's type and data. Null data asks for the size only; a short buffer gives
// ERROR_MORE_DATA with the size needed. The A form converts string data to 8-bit text.
DW_PLATFORM_EXPORT LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                            LPBYTE lpData, LPDWORD lpcbData);
DW_PLATFORM_EXPORT LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                            LPBYTE lpData, LPDWORD lpcbData);
// Writes a value (replacing one of the same name) and commits the hive. The A form stores
// string data as UTF-16, as Windows does.
DW_PLATFORM_EXPORT LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                          const BYTE* lpData, DWORD cbData);
DW_PLATFORM_EXPORT LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                          const BYTE* lpData, DWORD cbData);
// Removes one value and commits the hive.
DW_PLATFORM_EXPORT LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
DW_PLATFORM_EXPORT LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Removes a key that has no subkeys and commits the hive.
DW_PLATFORM_EXPORT LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
DW_PLATFORM_EXPORT LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Value number dwIndex (name, type, data); ERROR_NO_MORE_ITEMS past the last one.
// Name lengths are in characters without the terminating zero.
DW_PLATFORM_EXPORT LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                         LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
DW_PLATFORM_EXPORT LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                         LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Subkey number dwIndex; ERROR_NO_MORE_ITEMS past the last one. Classes are always empty.
DW_PLATFORM_EXPORT LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                         LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
DW_PLATFORM_EXPORT LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                         LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Counts and longest lengths of a key's subkeys and values (every out pointer may be null).
DW_PLATFORM_EXPORT LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                            LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                            LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                            LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
DW_PLATFORM_EXPORT LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                            LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                            LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                            LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
// Commits the key's hive when it has unwritten changes (every write is already committed).
DW_PLATFORM_EXPORT LSTATUS RegFlushKey(HKEY hKey);
// Mounts the hive file lpFile as HKEY_LOCAL_MACHINE\lpSubKey (hKey must be
// HKEY_LOCAL_MACHINE or HKEY_USERS). A name in use gives ERROR_ALREADY_EXISTS, a file
// mounted under another name ERROR_SHARING_VIOLATION, a missing file ERROR_FILE_NOT_FOUND,
// a damaged one ERROR_BADDB. "X:\..." paths go through the Windows path resolver below.
DW_PLATFORM_EXPORT LSTATUS RegLoadKeyA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpFile);
DW_PLATFORM_EXPORT LSTATUS RegLoadKeyW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpFile);
// Commits and unmounts a hive loaded with RegLoadKey; ERROR_FILE_NOT_FOUND when nothing is
// loaded under the name, ERROR_ACCESS_DENIED while a key of it is still open.
DW_PLATFORM_EXPORT LSTATUS RegUnLoadKeyA(HKEY hKey, LPCSTR lpSubKey);
DW_PLATFORM_EXPORT LSTATUS RegUnLoadKeyW(HKEY hKey, LPCWSTR lpSubKey);

namespace platform {

// The registry folder holding SOFTWARE, SYSTEM, NTUSER.DAT, BCD and firmware/. Default:
// <program folder>/../registry. Setting it (tests) drops every cached hive; keys still
// open then answer ERROR_KEY_DELETED.
DW_PLATFORM_EXPORT void SetRegistryFolder(const std::string& folder);
DW_PLATFORM_EXPORT std::string RegistryFolder();

// Turns a Windows path ("C:\Windows\...", "\\?\Volume{...}\...") into a host path for
// RegLoadKey and the offline-hive library; false when it cannot. Host paths (starting with
// '/') are used as they are. By default the disk layer's volume resolver
// (platform::ResolveWindowsPath of WinFile.h) answers when it is loaded; tests may set
// their own; null restores the default.
using HivePathResolver = std::function<bool(const std::string& windowsPath, std::string* hostPath)>;
DW_PLATFORM_EXPORT void SetHivePathResolver(HivePathResolver resolver);
DW_PLATFORM_EXPORT bool ResolveHivePath(const std::string& path, std::string* hostPath);

// The host file mounted as HKEY_LOCAL_MACHINE\mountName by RegLoadKey, or "" (tests, diagnostics).
DW_PLATFORM_EXPORT std::string LoadedHiveFile(const std::string& mountName);

}  // namespace platform
