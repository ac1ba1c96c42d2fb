// Windows volume enumeration, mount points, drive types and free space on Linux. Volumes come
// from the volume table (platform/DiskTable.h): every recognised partition of a disk of the
// disk table, named "\\?\Volume{guid}\", with the letters and mount points of its sidecar.
#pragma once

#include "platform/WinDisk.h"

#ifndef DW_ULARGE_INTEGER_DEFINED
#define DW_ULARGE_INTEGER_DEFINED
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
static_assert(sizeof(ULARGE_INTEGER) == 8, "ULARGE_INTEGER");
#endif

// GetDriveType answers.
enum : UINT {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Volume enumeration: the first volume name ("\\?\Volume{guid}\") into name (length in
// characters, terminator included); INVALID_HANDLE_VALUE with ERROR_NO_MORE_FILES when the
// table has no volume, ERROR_FILENAME_EXCED_RANGE when the buffer is too small.
DW_PLATFORM_EXPORT HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD length);
DW_PLATFORM_EXPORT HANDLE FindFirstVolumeA(LPSTR volumeName, DWORD length);
// The next volume name; FALSE with ERROR_NO_MORE_FILES at the end.
DW_PLATFORM_EXPORT BOOL FindNextVolumeW(HANDLE find, LPWSTR volumeName, DWORD length);
DW_PLATFORM_EXPORT BOOL FindNextVolumeA(HANDLE find, LPSTR volumeName, DWORD length);
// Ends an enumeration.
DW_PLATFORM_EXPORT BOOL FindVolumeClose(HANDLE find);

// The volume's mount paths ("C:\" first, then folder mount points), each zero-terminated, the
// list ending with an extra zero; returnLength gets the characters needed (ERROR_MORE_DATA).
DW_PLATFORM_EXPORT BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWSTR names, DWORD length,
                                                         DWORD* returnLength);
DW_PLATFORM_EXPORT BOOL GetVolumePathNamesForVolumeNameA(LPCSTR volumeName, LPSTR names, DWORD length,
                                                         DWORD* returnLength);
// The volume name ("\\?\Volume{guid}\") of a mount point ("C:\", "C:\mnt\data\" or a volume
// name itself); the mount point must end with a backslash.
DW_PLATFORM_EXPORT BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD length);
DW_PLATFORM_EXPORT BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mountPoint, LPSTR volumeName, DWORD length);
// Mounts the volume on "X:\" (its drive letter) or on a folder path; stored in the sidecar.
// ERROR_DIR_NOT_EMPTY when the letter is taken by another volume.
DW_PLATFORM_EXPORT BOOL SetVolumeMountPointW(LPCWSTR mountPoint, LPCWSTR volumeName);
DW_PLATFORM_EXPORT BOOL SetVolumeMountPointA(LPCSTR mountPoint, LPCSTR volumeName);
// Removes a drive letter or folder mount point from the sidecar of its volume.
DW_PLATFORM_EXPORT BOOL DeleteVolumeMountPointW(LPCWSTR mountPoint);
DW_PLATFORM_EXPORT BOOL DeleteVolumeMountPointA(LPCSTR mountPoint);

// Drive type of a root path ("C:\", "C:", "\\?\Volume{guid}\"; null: the current volume,
// answered as DRIVE_NO_ROOT_DIR): DRIVE_FIXED for volumes of the table unless the sidecar says
// otherwise, DRIVE_NO_ROOT_DIR for an unknown letter.
DW_PLATFORM_EXPORT UINT GetDriveTypeW(LPCWSTR rootPath);
DW_PLATFORM_EXPORT UINT GetDriveTypeA(LPCSTR rootPath);
// Bit n set when the letter 'A'+n belongs to a volume of the table.
DW_PLATFORM_EXPORT DWORD GetLogicalDrives();
// "C:\", "D:\" ... each zero-terminated, ending with an extra zero; the characters written
// without the last zero, or the size needed when length is too small.
DW_PLATFORM_EXPORT DWORD GetLogicalDriveStringsW(DWORD length, LPWSTR buffer);
DW_PLATFORM_EXPORT DWORD GetLogicalDriveStringsA(DWORD length, LPSTR buffer);

// Total and free bytes of a volume (any path on it): the partition's length as total, free =
// total - the sidecar's UsedBytes (the whole length when the sidecar gives no hint).
DW_PLATFORM_EXPORT BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailable,
                                            ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);
DW_PLATFORM_EXPORT BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable,
                                            ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);
// Cluster form: 8 sectors per cluster, the disk's bytes per sector, clusters from the sizes above.
DW_PLATFORM_EXPORT BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                                          DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters);
DW_PLATFORM_EXPORT BOOL GetDiskFreeSpaceA(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                                          DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters);

// Label, serial number and file-system name of a volume: label and file system from the
// sidecar (file system "NTFS", "FAT32", ... or "RAW"), serial from the volume GUID.
DW_PLATFORM_EXPORT BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize,
                                              DWORD* serialNumber, DWORD* maxComponentLength, DWORD* fileSystemFlags,
                                              LPWSTR fileSystemName, DWORD fileSystemNameSize);
DW_PLATFORM_EXPORT BOOL GetVolumeInformationA(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize,
                                              DWORD* serialNumber, DWORD* maxComponentLength, DWORD* fileSystemFlags,
                                              LPSTR fileSystemName, DWORD fileSystemNameSize);
