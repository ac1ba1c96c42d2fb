// Windows file calls on Linux. "X:\...", "\\?\Volume{guid}\..." and
// "\\?\GLOBALROOT\Device\HarddiskN\PartitionM\..." paths reach the volume's file system
// inside its disk image (NTFS, FAT; others are refused): backslashes translated, names matched
// without case, "." and ".." handled by name, nothing resolved above the volume's root, device
// names and links or reparse points refused. Each change is crash-safe through the disk's write
// record. Other paths are plain Linux paths. The handle calls (CreateFile, ReadFile ...) are in
// platform/WinDisk.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinDisk.h"

enum : DWORD {
    FILE_ATTRIBUTE_READONLY = 0x00000001,
    FILE_ATTRIBUTE_HIDDEN = 0x00000002,
    FILE_ATTRIBUTE_SYSTEM = 0x00000004,
    FILE_ATTRIBUTE_DIRECTORY = 0x00000010,
    FILE_ATTRIBUTE_ARCHIVE = 0x00000020,
    FILE_ATTRIBUTE_NORMAL = 0x00000080,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400,
    FILE_ATTRIBUTE_ENCRYPTED = 0x00004000,

    MOVEFILE_REPLACE_EXISTING = 0x1,
    MOVEFILE_COPY_ALLOWED = 0x2,
    MOVEFILE_WRITE_THROUGH = 0x8,
};
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD MAX_PATH = 260;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "WIN32_FIND_DATAW");

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA");

// Attributes of a file or folder (directory, read-only from the mode bits, hidden for names
// starting with '.'); INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
DW_PLATFORM_EXPORT DWORD GetFileAttributesW(LPCWSTR path);
DW_PLATFORM_EXPORT DWORD GetFileAttributesA(LPCSTR path);
// Only the read-only attribute changes anything (the owner's write bit).
DW_PLATFORM_EXPORT BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
DW_PLATFORM_EXPORT BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);

// Creates one folder; ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND when its
// parent does not.
DW_PLATFORM_EXPORT BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
DW_PLATFORM_EXPORT BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise).
DW_PLATFORM_EXPORT BOOL RemoveDirectoryW(LPCWSTR path);
DW_PLATFORM_EXPORT BOOL RemoveDirectoryA(LPCSTR path);
// Deletes a file (not a folder: ERROR_ACCESS_DENIED).
DW_PLATFORM_EXPORT BOOL DeleteFileW(LPCWSTR path);
DW_PLATFORM_EXPORT BOOL DeleteFileA(LPCSTR path);
// Copies a file's bytes; with failIfExists an existing target gives ERROR_FILE_EXISTS.
DW_PLATFORM_EXPORT BOOL CopyFileW(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists);
DW_PLATFORM_EXPORT BOOL CopyFileA(LPCSTR existingPath, LPCSTR newPath, BOOL failIfExists);
// Renames (same volume) or copies and deletes (MOVEFILE_COPY_ALLOWED) a file or folder.
DW_PLATFORM_EXPORT BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags);
DW_PLATFORM_EXPORT BOOL MoveFileExA(LPCSTR existingPath, LPCSTR newPath, DWORD flags);
DW_PLATFORM_EXPORT BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath);
DW_PLATFORM_EXPORT BOOL MoveFileA(LPCSTR existingPath, LPCSTR newPath);

// Folder listing: the pattern's last component may hold '*' and '?' (matched without case);
// "." and ".." are listed as Windows lists them for a folder other than the root.
DW_PLATFORM_EXPORT HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
DW_PLATFORM_EXPORT HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
DW_PLATFORM_EXPORT BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
DW_PLATFORM_EXPORT BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
DW_PLATFORM_EXPORT BOOL FindClose(HANDLE find);

namespace platform {

// A path of this machine for a Windows path, for libraries that only take a path (libhivex on a
// hive or boot store). A plain path is answered as it is. A file of a volume is copied out into
// a private folder of this process (made fresh, mode 0700) and that copy's path is answered;
// WriteBackVolumeFile puts a changed copy back. A file that is not there yet answers a path in
// that folder with nothing at it. False with the last error for a folder (ERROR_DIRECTORY), a
// path climbing out of its volume (ERROR_BAD_PATHNAME), a link or reparse point
// (ERROR_ACCESS_DENIED), an unknown volume or missing folder on the way (ERROR_PATH_NOT_FOUND),
// a file larger than 512 MiB (ERROR_FILE_TOO_LARGE).
DW_PLATFORM_EXPORT bool ResolveWindowsPath(const std::string& windowsPath, std::string* linuxPath);
// Writes a copy ResolveWindowsPath made back into its volume's file system, as one crash-safe
// change; ERROR_SUCCESS too for a path that is no such copy (nothing to do).
DW_PLATFORM_EXPORT DWORD WriteBackVolumeFile(const std::string& linuxPath);

// How many times this process read an installed Windows' SYSTEM hive for the volume table (which
// keeps what a hive said until its file record changes), for the benchmarks and the tests.
DW_PLATFORM_EXPORT uint64_t SystemHiveReads();

}  // namespace platform
