// Windows disk I/O on Linux: handles on "\\.\PhysicalDriveN" (an image of the disk table),
// on volumes ("\\.\X:", "\\?\Volume{guid}") and on files, sector reads and writes, and the
// disk and volume control codes with their records, in Windows sizes and byte order.
#pragma once

#include "platform/WinTypes.h"

// Error codes the disk and volume calls answer besides those of WinTypes.h.
enum : DWORD {
    ERROR_NO_MORE_FILES = 18,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_DIRECTORY = 267,
    ERROR_FILE_TOO_LARGE = 223,
    ERROR_BAD_LENGTH = 24,
    ERROR_NOT_LOCKED = 158,
    ERROR_UNRECOGNIZED_VOLUME = 1005,
    ERROR_FILE_CORRUPT = 1392,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
    ERROR_INVALID_FLAGS = 1004,
};

// ---------------------------------------------------------------------------------------
// Access, sharing, creation and seek values of CreateFile and SetFilePointer.
enum : DWORD {
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
    GENERIC_EXECUTE = 0x20000000u,
    GENERIC_ALL = 0x10000000u,
    FILE_READ_DATA = 0x0001,
    FILE_WRITE_DATA = 0x0002,
    FILE_READ_ATTRIBUTES = 0x0080,
    SYNCHRONIZE = 0x00100000,

    FILE_SHARE_READ = 0x1,
    FILE_SHARE_WRITE = 0x2,
    FILE_SHARE_DELETE = 0x4,

    CREATE_NEW = 1,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    OPEN_ALWAYS = 4,
    TRUNCATE_EXISTING = 5,

    FILE_FLAG_WRITE_THROUGH = 0x80000000u,
    FILE_FLAG_OVERLAPPED = 0x40000000u,
    FILE_FLAG_NO_BUFFERING = 0x20000000u,
    FILE_FLAG_RANDOM_ACCESS = 0x10000000u,
    FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u,
    FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u,
    FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u,

    FILE_BEGIN = 0,
    FILE_CURRENT = 1,
    FILE_END = 2,
};
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Asynchronous I/O is not offered: every call taking an OVERLAPPED wants null.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---------------------------------------------------------------------------------------
// Handles.

// Opens a disk ("\\.\PhysicalDriveN", a disk of the disk table), a volume ("\\.\X:" or
// "\\?\Volume{guid}" without a trailing backslash), a file on a volume ("X:\...",
// "\\?\Volume{guid}\...", "\\?\GLOBALROOT\Device\HarddiskN\PartitionM\...", in the volume's
// file system inside its image: the handle holds a private copy of the file, written back when
// it was written to, on FlushFileBuffers and CloseHandle) or a plain Linux path. Flags and
// attributes other than those above are accepted and ignored. INVALID_HANDLE_VALUE and the
// last error on failure. The file half of the platform (platform/files) defines it.
DW_PLATFORM_EXPORT HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                      DWORD flagsAndAttributes, HANDLE templateFile);
// UTF-16 form of CreateFileA.
DW_PLATFORM_EXPORT HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                      DWORD flagsAndAttributes, HANDLE templateFile);
// Closes any handle of this layer (disk, volume, file, volume enumeration); a volume lock
// held through the handle is released.
DW_PLATFORM_EXPORT BOOL CloseHandle(HANDLE handle);

// Reads at the handle's position. On disks and volumes offset and size must be whole
// sectors (ERROR_INVALID_PARAMETER otherwise); a read that reaches the end returns fewer bytes.
DW_PLATFORM_EXPORT BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead,
                                 LPOVERLAPPED overlapped);
// Writes at the handle's position. On disks and volumes offset and size must be whole sectors
// and the write must lie inside the disk or volume (ERROR_SECTOR_NOT_FOUND): images never grow.
DW_PLATFORM_EXPORT BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                                  LPOVERLAPPED overlapped);
// Moves the handle's position; a negative result is ERROR_NEGATIVE_SEEK.
DW_PLATFORM_EXPORT BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                                         DWORD moveMethod);
// 32-bit form: the low part is returned, the high part goes through distanceHigh.
DW_PLATFORM_EXPORT DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod);
// fsync of the image or file.
DW_PLATFORM_EXPORT BOOL FlushFileBuffers(HANDLE handle);
// Size of a file, a disk or a volume in bytes.
DW_PLATFORM_EXPORT BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size);

// ---------------------------------------------------------------------------------------
// Control codes (Windows values).
enum : DWORD {
    FILE_DEVICE_DISK = 0x00000007,
    FILE_DEVICE_FILE_SYSTEM = 0x00000009,
    FILE_DEVICE_MASS_STORAGE = 0x0000002d,

    IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000,
    IOCTL_DISK_GET_PARTITION_INFO = 0x00074004,
    IOCTL_DISK_SET_PARTITION_INFO = 0x0007C008,
    IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400C,
    IOCTL_DISK_SET_DRIVE_LAYOUT = 0x0007C010,
    IOCTL_DISK_IS_WRITABLE = 0x00070024,
    IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048,
    IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050,
    IOCTL_DISK_SET_DRIVE_LAYOUT_EX = 0x0007C054,
    IOCTL_DISK_CREATE_DISK = 0x0007C058,
    IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C,
    IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0,
    IOCTL_DISK_UPDATE_PROPERTIES = 0x00070140,
    IOCTL_DISK_DELETE_DRIVE_LAYOUT = 0x0007C100,
    IOCTL_DISK_GET_DISK_ATTRIBUTES = 0x000700F0,
    IOCTL_DISK_SET_DISK_ATTRIBUTES = 0x0007C0F4,

    IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080,
    IOCTL_ATA_PASS_THROUGH = 0x0004D02C,

    IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000,
    IOCTL_VOLUME_ONLINE = 0x0056C008,
    IOCTL_VOLUME_OFFLINE = 0x0056C00C,
    IOCTL_VOLUME_IS_OFFLINE = 0x00560010,

    FSCTL_LOCK_VOLUME = 0x00090018,
    FSCTL_UNLOCK_VOLUME = 0x0009001C,
    FSCTL_DISMOUNT_VOLUME = 0x00090020,
    FSCTL_ALLOW_EXTENDED_DASD_IO = 0x00090083,
};

// Sends a control code. Disk handles: geometry (both forms), length, drive layout (get and
// set, both forms), create disk, delete layout, update properties, partition info (the whole
// disk), device number, is-writable, disk attributes (offline, read-only). Volume handles:
// disk extents, device number, partition info, lock, unlock, dismount, offline, online,
// is-offline, is-writable, length. Too small an output buffer gives ERROR_INSUFFICIENT_BUFFER
// (ERROR_MORE_DATA with the header filled for disk extents); an unknown code ERROR_INVALID_FUNCTION.
DW_PLATFORM_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                                        LPVOID outBuffer, DWORD outSize, DWORD* bytesReturned, LPOVERLAPPED overlapped);

// ---------------------------------------------------------------------------------------
// Records.

enum MEDIA_TYPE : int32_t {
    RemovableMedia = 11,
    FixedMedia = 12,
};

enum PARTITION_STYLE : int32_t {
    PARTITION_STYLE_MBR = 0,
    PARTITION_STYLE_GPT = 1,
    PARTITION_STYLE_RAW = 2,
};

// MBR partition type bytes.
enum : BYTE {
    PARTITION_ENTRY_UNUSED = 0x00,
    PARTITION_FAT_12 = 0x01,
    PARTITION_XENIX_1 = 0x02,
    PARTITION_XENIX_2 = 0x03,
    PARTITION_FAT_16 = 0x04,
    PARTITION_EXTENDED = 0x05,
    PARTITION_HUGE = 0x06,
    PARTITION_IFS = 0x07,
    PARTITION_OS2BOOTMGR = 0x0A,
    PARTITION_FAT32 = 0x0B,
    PARTITION_FAT32_XINT13 = 0x0C,
    PARTITION_XINT13 = 0x0E,
    PARTITION_XINT13_EXTENDED = 0x0F,
    PARTITION_MSFT_RECOVERY = 0x27,
    PARTITION_PREP = 0x41,
    PARTITION_LDM = 0x42,
    PARTITION_LINUX = 0x83,
    PARTITION_GPT = 0xEE,
    PARTITION_SYSTEM = 0xEF,
    PARTITION_UNIX = 0x63,
    VALID_NTFT = 0xC0,
    PARTITION_NTFT = 0x80,
};

// True for the extended-container type bytes (0x05, 0x0F, and 0x85 as Linux writes it).
inline bool IsContainerPartition(BYTE type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// GPT partition attributes.
inline constexpr DWORD64 GPT_ATTRIBUTE_PLATFORM_REQUIRED = 0x0000000000000001ull;
inline constexpr DWORD64 GPT_BASIC_DATA_ATTRIBUTE_NO_DRIVE_LETTER = 0x8000000000000000ull;
inline constexpr DWORD64 GPT_BASIC_DATA_ATTRIBUTE_HIDDEN = 0x4000000000000000ull;
inline constexpr DWORD64 GPT_BASIC_DATA_ATTRIBUTE_SHADOW_COPY = 0x2000000000000000ull;
inline constexpr DWORD64 GPT_BASIC_DATA_ATTRIBUTE_READ_ONLY = 0x1000000000000000ull;

// GPT partition type GUIDs.
inline constexpr GUID PARTITION_ENTRY_UNUSED_GUID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID PARTITION_SYSTEM_GUID = {
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
inline constexpr GUID PARTITION_MSFT_RESERVED_GUID = {
    0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
inline constexpr GUID PARTITION_BASIC_DATA_GUID = {
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
inline constexpr GUID PARTITION_LDM_METADATA_GUID = {
    0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
inline constexpr GUID PARTITION_LDM_DATA_GUID = {
    0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
inline constexpr GUID PARTITION_MSFT_RECOVERY_GUID = {
    0xDE94BBA4, 0x06D1, 0x4D40, {0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC}};
inline constexpr GUID PARTITION_LINUX_DATA_GUID = {
    0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY");

struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    LARGE_INTEGER DiskSize;
    BYTE Data[1];
};
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == 24, "DISK_GEOMETRY_EX");
static_assert(sizeof(DISK_GEOMETRY_EX) == 40, "DISK_GEOMETRY_EX");

struct GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
};
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8, "GET_LENGTH_INFORMATION");

struct PARTITION_INFORMATION_MBR {
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    DWORD HiddenSectors;
    GUID PartitionId;
};
static_assert(sizeof(PARTITION_INFORMATION_MBR) == 24, "PARTITION_INFORMATION_MBR");

struct PARTITION_INFORMATION_GPT {
    GUID PartitionType;
    GUID PartitionId;
    DWORD64 Attributes;
    WCHAR Name[36];
};
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112, "PARTITION_INFORMATION_GPT");

struct PARTITION_INFORMATION_EX {
    PARTITION_STYLE PartitionStyle;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD PartitionNumber;
    BOOLEAN RewritePartition;
    BOOLEAN IsServicePartition;
    union {
        PARTITION_INFORMATION_MBR Mbr;
        PARTITION_INFORMATION_GPT Gpt;
    };
};
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8, "PARTITION_INFORMATION_EX");
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24, "PARTITION_INFORMATION_EX");
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == 28, "PARTITION_INFORMATION_EX");
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32, "PARTITION_INFORMATION_EX");
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "PARTITION_INFORMATION_EX");

struct DRIVE_LAYOUT_INFORMATION_MBR {
    DWORD Signature;
    DWORD CheckSum;
};

struct DRIVE_LAYOUT_INFORMATION_GPT {
    GUID DiskId;
    LARGE_INTEGER StartingUsableOffset;
    LARGE_INTEGER UsableLength;
    DWORD MaxPartitionCount;
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_GPT) == 40, "DRIVE_LAYOUT_INFORMATION_GPT");

// Header followed by PartitionCount entries. For MBR the entries come in groups of four: the
// four slots of the MBR, then per logical partition the four slots of its EBR (the logical
// partition and the link to the next EBR). PartitionNumber is 0 for containers and unused slots.
struct DRIVE_LAYOUT_INFORMATION_EX {
    DWORD PartitionStyle;
    DWORD PartitionCount;
    union {
        DRIVE_LAYOUT_INFORMATION_MBR Mbr;
        DRIVE_LAYOUT_INFORMATION_GPT Gpt;
    };
    PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Mbr) == 8, "DRIVE_LAYOUT_INFORMATION_EX");
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48, "DRIVE_LAYOUT_INFORMATION_EX");
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX) == 192, "DRIVE_LAYOUT_INFORMATION_EX");
// Bytes of a layout record holding count entries.
inline constexpr size_t DriveLayoutExSize(size_t count) {
    return offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + count * sizeof(PARTITION_INFORMATION_EX);
}

// Legacy (MBR only) records.
struct PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD HiddenSectors;
    DWORD PartitionNumber;
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION");

struct DRIVE_LAYOUT_INFORMATION {
    DWORD PartitionCount;
    DWORD Signature;
    PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8, "DRIVE_LAYOUT_INFORMATION");
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40, "DRIVE_LAYOUT_INFORMATION");

struct CREATE_DISK_MBR {
    DWORD Signature;
};

struct CREATE_DISK_GPT {
    GUID DiskId;
    DWORD MaxPartitionCount;
};

struct CREATE_DISK {
    PARTITION_STYLE PartitionStyle;
    union {
        CREATE_DISK_MBR Mbr;
        CREATE_DISK_GPT Gpt;
    };
};
static_assert(sizeof(CREATE_DISK) == 24, "CREATE_DISK");

struct STORAGE_DEVICE_NUMBER {
    DWORD DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12, "STORAGE_DEVICE_NUMBER");

struct DISK_EXTENT {
    DWORD DiskNumber;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER ExtentLength;
};
static_assert(sizeof(DISK_EXTENT) == 24, "DISK_EXTENT");

struct VOLUME_DISK_EXTENTS {
    DWORD NumberOfDiskExtents;
    DISK_EXTENT Extents[1];
};
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == 8, "VOLUME_DISK_EXTENTS");
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32, "VOLUME_DISK_EXTENTS");

// IOCTL_DISK_GET/SET_DISK_ATTRIBUTES.
inline constexpr DWORD64 DISK_ATTRIBUTE_OFFLINE = 0x1;
inline constexpr DWORD64 DISK_ATTRIBUTE_READ_ONLY = 0x2;

struct GET_DISK_ATTRIBUTES {
    DWORD Version;
    DWORD Reserved1;
    DWORD64 Attributes;
};
static_assert(sizeof(GET_DISK_ATTRIBUTES) == 16, "GET_DISK_ATTRIBUTES");

struct SET_DISK_ATTRIBUTES {
    DWORD Version;
    BOOLEAN Persist;
    BYTE Reserved1[3];
    DWORD64 Attributes;
    DWORD64 AttributesMask;
    DWORD Reserved2[4];
};
static_assert(sizeof(SET_DISK_ATTRIBUTES) == 40, "SET_DISK_ATTRIBUTES");
