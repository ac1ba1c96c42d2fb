// The offline-hive library: opens a registry hive file that is not mounted anywhere (an
// installed Windows' SYSTEM or SOFTWARE hive, a BCD store) and reads its keys and values
// with the registry's own calling conventions and error codes. Key paths given with a hive
// handle begin with the hive's own root name ("SYSTEM\MountedDevices"), which is skipped;
// paths given with a key handle are relative to that key. Read-only.
#pragma once

#include "platform/HostTypes.h"

#define HIVEACCESS_EXPORT __attribute__((visibility("default")))

namespace RegAPI {

// Opens the hive file (a host path or a "X:\..." path the platform resolver knows) into
// *hive. writable false opens it read-only (the only mode the program uses). 0 on success,
// else ERROR_FILE_NOT_FOUND, ERROR_BADDB (not a valid hive), ERROR_INVALID_PARAMETER.
HIVEACCESS_EXPORT LONG OpenHiveA(LPCSTR hiveFile, HANDLE* hive, bool writable);
HIVEACCESS_EXPORT LONG OpenHiveW(LPCWSTR hiveFile, HANDLE* hive, bool writable);
// Closes the hive (its keys become invalid) and nulls *hive. A key handle passed here by
// mistake is closed as a key.
HIVEACCESS_EXPORT LONG CloseHive(HANDLE* hive);

// Opens a key of an open hive (hKey is the hive handle, or a key handle of it).
HIVEACCESS_EXPORT LONG RegOpenKeyExA(HANDLE hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
HIVEACCESS_EXPORT LONG RegOpenKeyExW(HANDLE hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                     HKEY* phkResult);
HIVEACCESS_EXPORT LONG RegCloseKey(HKEY hKey);
// As the registry's RegQueryValueEx / RegEnumValue / RegQueryInfoKey / RegEnumKeyEx.
HIVEACCESS_EXPORT LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                        LPBYTE lpData, LPDWORD lpcbData);
HIVEACCESS_EXPORT LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                        LPBYTE lpData, LPDWORD lpcbData);
HIVEACCESS_EXPORT LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                     LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
HIVEACCESS_EXPORT LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                     LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
HIVEACCESS_EXPORT LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                        LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                        LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                        LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

}  // namespace RegAPI
