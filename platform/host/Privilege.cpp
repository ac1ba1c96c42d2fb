// Token and privilege calls: they succeed and change nothing.
#include "platform/HiveFile.h"
#include "platform/WinHost.h"
#include "platform/WinPrivilege.h"

#include <cstring>

namespace {

// Only the address of this variable matters. It is a unique non-null value that serves as the one
// token handle, and nothing reads the integer itself.
int g_tokenTag;
HANDLE const kToken = &g_tokenTag;

struct Privilege {
    const char* name;
    DWORD value;
};
const Privilege kPrivileges[] = {
    {"SeSecurityPrivilege", SE_SECURITY_PRIVILEGE},
    {"SeBackupPrivilege", SE_BACKUP_PRIVILEGE},
    {"SeRestorePrivilege", SE_RESTORE_PRIVILEGE},
    {"SeShutdownPrivilege", SE_SHUTDOWN_PRIVILEGE},
    {"SeDebugPrivilege", SE_DEBUG_PRIVILEGE},
    {"SeSystemEnvironmentPrivilege", SE_SYSTEM_ENVIRONMENT_PRIVILEGE},
    {"SeManageVolumePrivilege", 28},
    {"SeTakeOwnershipPrivilege", 9},
};

// Shared by the A and W entry points. A name from the table yields its number in LowPart, so
// "SeManageVolumePrivilege" gives 28 with HighPart 0. On a miss *luid is left untouched.
BOOL Lookup(const std::string& name, PLUID luid) {
    if (!luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const Privilege& p : kPrivileges) {
        if (platform::SameRegistryName(p.name, name)) {
            luid->LowPart = p.value;
            luid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the calling process has a token here. For another process *token is nulled so that the
    // caller holds no stale handle.
    if (process != GetCurrentProcess()) {
        *token = nullptr;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *token = kToken;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR, LPCSTR name, PLUID luid) { return Lookup(name ? name : "", luid); }
BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR name, PLUID luid) {
    return Lookup(name ? platform::Utf16ToUtf8(name) : std::string(), luid);
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL, PTOKEN_PRIVILEGES, DWORD bufferLength, PTOKEN_PRIVILEGES previous,
                           LPDWORD returnLength) {
    if (token != kToken) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (previous) {
        // The previous state is reported as an empty list, so a buffer with room for the 4-byte
        // PrivilegeCount is enough.
        if (bufferLength < sizeof(DWORD)) {
            if (returnLength) *returnLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        previous->PrivilegeCount = 0;
    }
    if (returnLength) *returnLength = sizeof(DWORD);
    // Windows callers read the last error even after TRUE, to detect ERROR_NOT_ALL_ASSIGNED, so it
    // has to be cleared here.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace platform {
bool IsTokenHandle(HANDLE handle) { return handle == kToken; }
}  // namespace platform
