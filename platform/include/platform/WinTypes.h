// Basic Windows types, GUIDs and error codes as the program's code uses them. Fixed-size
// records keep their Windows sizes and byte order. UTF-16 text is char16_t, never wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Gives code written against the Windows API the same type names, record layouts and error numbers
// on this platform. The aliases fix the integer widths, so that LONG and DWORD stay 32 bits
// although a long has 64 bits on 64-bit Linux. HANDLE is a plain pointer, and the static_asserts
// stop the build if the size of a checked record drifts. Failure codes travel beside the return
// values, through the last error of the calling thread.
#define DW_PLATFORM_EXPORT __attribute__((visibility("default")))

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using UINT = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using WCHAR = char16_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HMODULE = void*;
using HKEY = struct HKEY__*;
using REGSAM = uint32_t;
using LSTATUS = int32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits are set, so this differs from null: a test for null alone does not catch it.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Both views share the same 8 bytes, and LowPart comes first because the layout is little-endian:
// QuadPart 0x100000002 reads as LowPart 2 and HighPart 1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID");

// Comparing the raw bytes works because the fields fill the record without padding: 4 + 2 + 2 + 8
// = 16.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Windows error codes the program meets.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_OUTOFMEMORY = 14,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_BAD_PATHNAME = 161,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_INVALID_ADDRESS = 487,
    ERROR_CANCELLED = 1223,
    // The list leaves numeric order here, so search it by value before adding a code.
    ERROR_NOT_FOUND = 1168,
    ERROR_BADDB = 1009,
    ERROR_BADKEY = 1010,
    ERROR_CANTOPEN = 1011,
    ERROR_CANTREAD = 1012,
    ERROR_CANTWRITE = 1013,
    ERROR_REGISTRY_CORRUPT = 1015,
    ERROR_KEY_DELETED = 1018,
    ERROR_MEDIA_CHANGED = 1110,
    ERROR_SERVICE_DOES_NOT_EXIST = 1060,
    ERROR_SERVICE_ALREADY_RUNNING = 1056,
    ERROR_DISK_FULL = 112,
    ERROR_PRIVILEGE_NOT_HELD = 1314,
    ERROR_UNRECOGNIZED_MEDIA = 1785,
    ERROR_ENVVAR_NOT_FOUND = 203,
};

// The calling thread's last error, as the Windows calls set it.
DW_PLATFORM_EXPORT DWORD GetLastError();
DW_PLATFORM_EXPORT void SetLastError(DWORD error);
