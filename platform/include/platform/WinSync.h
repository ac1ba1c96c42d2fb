// Mutexes and events. Unnamed ones live in the process. Named ones are shared between
// processes of the user through lock files in the named-object folder (default
// $XDG_RUNTIME_DIR/diskwright/objects, else <$TMPDIR or /tmp>/diskwright-<uid>/objects;
// settable for tests): a named mutex that another process
// has created is reported as ERROR_ALREADY_EXISTS, which is how a second instance of the
// program finds the first. A named object's lock is released when its last handle closes
// or the process ends.
// Each level of the folder that the layer makes must be the user's own folder with mode
// 0700 (checked with lstat): one of the user's with another mode is moved aside and made
// anew; another user's, a link or a file is refused, and creating or opening a named object
// then fails with ERROR_PATH_NOT_FOUND (never ERROR_ALREADY_EXISTS or ERROR_ACCESS_DENIED,
// which would read as another instance).
#pragma once

#include "platform/HostTypes.h"  // SYNCHRONIZE comes with WinDisk.h

#include <string>

enum : DWORD {
    INFINITE = 0xFFFFFFFF,
    WAIT_OBJECT_0 = 0x00000000,
    WAIT_ABANDONED = 0x00000080,
    WAIT_TIMEOUT = 0x00000102,
    WAIT_FAILED = 0xFFFFFFFF,
    MUTEX_MODIFY_STATE = 0x0001,
    MUTEX_ALL_ACCESS = 0x1F0001,
    EVENT_MODIFY_STATE = 0x0002,
    EVENT_ALL_ACCESS = 0x1F0003,
};

// Creates (or opens, with ERROR_ALREADY_EXISTS as last error) a mutex. The "Global\" and
// "Local\" prefixes name the same object here.
DW_PLATFORM_EXPORT HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
DW_PLATFORM_EXPORT HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// Opens an existing named mutex: null with ERROR_FILE_NOT_FOUND when nobody holds it.
DW_PLATFORM_EXPORT HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
DW_PLATFORM_EXPORT HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Releases one level of ownership (ERROR_NOT_OWNER when the thread does not own it).
DW_PLATFORM_EXPORT BOOL ReleaseMutex(HANDLE hMutex);
// Creates (or opens) an event; manual reset or auto reset, signalled or not.
DW_PLATFORM_EXPORT HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                       LPCSTR lpName);
DW_PLATFORM_EXPORT HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                       LPCWSTR lpName);
DW_PLATFORM_EXPORT HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
DW_PLATFORM_EXPORT HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
DW_PLATFORM_EXPORT BOOL SetEvent(HANDLE hEvent);
DW_PLATFORM_EXPORT BOOL ResetEvent(HANDLE hEvent);
// Waits for an event to be signalled or a mutex to be free (a mutex can be re-entered by
// its owner thread). Named events signal only inside the process.
DW_PLATFORM_EXPORT DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

namespace platform {

// Closes a mutex or event handle of this layer; false (and nothing done) for any other
// handle. The disk layer's CloseHandle hands such handles here.
DW_PLATFORM_EXPORT bool CloseSyncHandle(HANDLE handle);
// True when handle is a live mutex or event handle of this layer.
DW_PLATFORM_EXPORT bool IsSyncHandle(HANDLE handle);

// The folder of the named objects' lock files (tests use a temporary one).
DW_PLATFORM_EXPORT void SetNamedObjectFolder(const std::string& folder);
DW_PLATFORM_EXPORT std::string NamedObjectFolder();

}  // namespace platform
