// Windows types and error codes that the registry and host half of the platform layer
// needs beyond WinTypes.h (time stamps, security attributes, privilege identifiers).
#pragma once

#include "platform/WinTypes.h"

// FILETIME and SECURITY_ATTRIBUTES come with the disk half's file calls.
#include "platform/WinFile.h"

using PFILETIME = FILETIME*;

#ifndef DW_HAVE_LUID
#define DW_HAVE_LUID
// A privilege's locally unique identifier.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;
static_assert(sizeof(LUID) == 8, "LUID");
#endif

using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PVOID = void*;

// Error codes of the registry, service, synchronisation and firmware calls that WinTypes.h
// does not carry.
enum : DWORD {
    ERROR_NOACCESS = 998,
    ERROR_NO_TOKEN = 1008,
    ERROR_INVALID_SERVICE_CONTROL = 1052,
    ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
    ERROR_SERVICE_DISABLED = 1058,
    ERROR_SERVICE_NOT_ACTIVE = 1062,
    ERROR_INVALID_SERVICE_LOCK = 1071,
    ERROR_NOT_ALL_ASSIGNED = 1300,
    ERROR_NO_SUCH_PRIVILEGE = 1313,
    ERROR_TOO_MANY_POSTS = 298,
    ERROR_NOT_OWNER = 288,
    RPC_S_SERVER_UNAVAILABLE = 1722,
};
