// UEFI firmware environment variables, kept as files in the platform's firmware folder
// (<registry folder>/firmware, settable for tests) and never in the machine's own
// variables. A file is named "<Name>-<guid>" (guid in lower case, without braces) and holds
// the 32-bit attributes followed by the data. On a host profile with BIOS firmware every
// call fails with ERROR_INVALID_FUNCTION; on UEFI the probe with an empty name fails with
// ERROR_NOACCESS, and a missing variable gives ERROR_ENVVAR_NOT_FOUND.
#pragma once

#include "platform/HostTypes.h"

#include <string>

enum : DWORD {
    VARIABLE_ATTRIBUTE_NON_VOLATILE = 0x00000001,
    VARIABLE_ATTRIBUTE_BOOTSERVICE_ACCESS = 0x00000002,
    VARIABLE_ATTRIBUTE_RUNTIME_ACCESS = 0x00000004,
};

// Reads a variable into pBuffer; answers the byte count, or 0 with the last error set
// (ERROR_INSUFFICIENT_BUFFER when nSize is too small). lpGuid is "{xxxxxxxx-...}".
DW_PLATFORM_EXPORT DWORD GetFirmwareEnvironmentVariableA(LPCSTR lpName, LPCSTR lpGuid, PVOID pBuffer, DWORD nSize);
DW_PLATFORM_EXPORT DWORD GetFirmwareEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpGuid, PVOID pBuffer, DWORD nSize);
DW_PLATFORM_EXPORT DWORD GetFirmwareEnvironmentVariableExW(LPCWSTR lpName, LPCWSTR lpGuid, PVOID pBuffer, DWORD nSize,
                                                           LPDWORD pdwAttribubutes);
// Writes a variable (non-volatile, boot-service and run-time access unless the Ex form
// says otherwise); nSize 0 deletes it. The file is written through a temporary file + rename.
DW_PLATFORM_EXPORT BOOL SetFirmwareEnvironmentVariableA(LPCSTR lpName, LPCSTR lpGuid, PVOID pValue, DWORD nSize);
DW_PLATFORM_EXPORT BOOL SetFirmwareEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpGuid, PVOID pValue, DWORD nSize);
DW_PLATFORM_EXPORT BOOL SetFirmwareEnvironmentVariableExW(LPCWSTR lpName, LPCWSTR lpGuid, PVOID pValue, DWORD nSize,
                                                          DWORD dwAttributes);

namespace platform {

// The firmware folder; empty restores the default (<registry folder>/firmware).
DW_PLATFORM_EXPORT void SetFirmwareFolder(const std::string& folder);
DW_PLATFORM_EXPORT std::string FirmwareFolder();

}  // namespace platform
