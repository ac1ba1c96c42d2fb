// The service control manager calls, over a process-wide table of known services. The
// program's driver service "KSVNTDRV" is known: it starts and then reports running. Other
// names do not exist unless a test adds them. Nothing here starts a real system service.
#pragma once

#include "platform/HostTypes.h"

#include <string>

using SC_HANDLE = struct SC_HANDLE__*;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct QUERY_SERVICE_LOCK_STATUSA {
    DWORD fIsLocked;
    LPSTR lpLockOwner;
    DWORD dwLockDuration;
};
using LPQUERY_SERVICE_LOCK_STATUSA = QUERY_SERVICE_LOCK_STATUSA*;

enum : DWORD {
    SC_MANAGER_CONNECT = 0x0001,
    SC_MANAGER_CREATE_SERVICE = 0x0002,
    SC_MANAGER_ENUMERATE_SERVICE = 0x0004,
    SC_MANAGER_LOCK = 0x0008,
    SC_MANAGER_QUERY_LOCK_STATUS = 0x0010,
    SC_MANAGER_ALL_ACCESS = 0xF003F,
    SERVICE_QUERY_CONFIG = 0x0001,
    SERVICE_QUERY_STATUS = 0x0004,
    SERVICE_START = 0x0010,
    SERVICE_STOP = 0x0020,
    SERVICE_ALL_ACCESS = 0xF01FF,
    SERVICE_CONTROL_STOP = 0x00000001,
    SERVICE_CONTROL_INTERROGATE = 0x00000004,
    SERVICE_STOPPED = 0x00000001,
    SERVICE_START_PENDING = 0x00000002,
    SERVICE_STOP_PENDING = 0x00000003,
    SERVICE_RUNNING = 0x00000004,
    SERVICE_KERNEL_DRIVER = 0x00000001,
    SERVICE_ACCEPT_STOP = 0x00000001,
};

// Opens the local service database (a remote machine name gives RPC_S_SERVER_UNAVAILABLE).
DW_PLATFORM_EXPORT SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
DW_PLATFORM_EXPORT SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// Opens a known service (names match without case); ERROR_SERVICE_DOES_NOT_EXIST otherwise.
DW_PLATFORM_EXPORT SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
DW_PLATFORM_EXPORT SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// Starts the service: it reports running afterwards; ERROR_SERVICE_ALREADY_RUNNING when it
// already was; ERROR_SERVICE_DISABLED for a service a test made unstartable.
DW_PLATFORM_EXPORT BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors);
DW_PLATFORM_EXPORT BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
// SERVICE_CONTROL_STOP stops a running service (ERROR_SERVICE_NOT_ACTIVE when stopped);
// SERVICE_CONTROL_INTERROGATE reports. The status is filled either way.
DW_PLATFORM_EXPORT BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
DW_PLATFORM_EXPORT BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
// The database lock status; the owner text is stored in the caller's buffer after the record.
DW_PLATFORM_EXPORT BOOL QueryServiceLockStatusA(SC_HANDLE hSCManager, LPQUERY_SERVICE_LOCK_STATUSA lpLockStatus,
                                                DWORD cbBufSize, LPDWORD pcbBytesNeeded);
DW_PLATFORM_EXPORT BOOL CloseServiceHandle(SC_HANDLE hSCObject);

namespace platform {

// Test seams over the service table.
// Back to the start state: only "KSVNTDRV", stopped; database unlocked.
DW_PLATFORM_EXPORT void ResetServiceTable();
// Adds (or replaces) a known service; startable false makes StartService fail.
DW_PLATFORM_EXPORT void AddKnownService(const std::string& name, bool running, bool startable = true);
DW_PLATFORM_EXPORT bool IsServiceRunning(const std::string& name);
DW_PLATFORM_EXPORT void SetServiceDatabaseLocked(bool locked);

}  // namespace platform
