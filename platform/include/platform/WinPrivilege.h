// Process token and privilege calls. Access on Linux is decided by the permissions of the
// files behind each call, so enabling a privilege succeeds and changes nothing.
#pragma once

#include "platform/HostTypes.h"

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;
static_assert(sizeof(TOKEN_PRIVILEGES) == 16, "TOKEN_PRIVILEGES");

enum : DWORD {
    TOKEN_ASSIGN_PRIMARY = 0x0001,
    TOKEN_DUPLICATE = 0x0002,
    TOKEN_QUERY = 0x0008,
    TOKEN_ADJUST_PRIVILEGES = 0x0020,
    TOKEN_READ = 0x00020008,
    MAXIMUM_ALLOWED = 0x02000000,
    SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001,
    SE_PRIVILEGE_ENABLED = 0x00000002,
    SE_PRIVILEGE_REMOVED = 0x00000004,
};
// Privilege values (low part of the LUID).
enum : DWORD {
    SE_SECURITY_PRIVILEGE = 8,
    SE_BACKUP_PRIVILEGE = 17,
    SE_RESTORE_PRIVILEGE = 18,
    SE_SHUTDOWN_PRIVILEGE = 19,
    SE_DEBUG_PRIVILEGE = 20,
    SE_SYSTEM_ENVIRONMENT_PRIVILEGE = 22,
};

// Gives a token handle for the current process (any other process: ERROR_INVALID_HANDLE).
// The token needs no closing; CloseHandle on it is harmless.
DW_PLATFORM_EXPORT BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle);
// The LUID of "SeBackupPrivilege", "SeRestorePrivilege", "SeShutdownPrivilege" ...;
// ERROR_NO_SUCH_PRIVILEGE for an unknown name.
DW_PLATFORM_EXPORT BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
DW_PLATFORM_EXPORT BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
// Succeeds with last error ERROR_SUCCESS for a token of OpenProcessToken; nothing changes.
// A previous-state buffer receives an empty list.
DW_PLATFORM_EXPORT BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                              DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState,
                                              LPDWORD ReturnLength);

namespace platform {
// True when handle is the token that OpenProcessToken hands out.
DW_PLATFORM_EXPORT bool IsTokenHandle(HANDLE handle);
}  // namespace platform
