// The object-manager names the boot-file code asks about, answered over the platform's disk
// and volume tables (in this process only; nothing outside it is created or changed):
//   "\Device\HarddiskN\PartitionM", "\??\Volume{guid}" and "\??\X:" are symbolic links to the
//   volume's device "\Device\HarddiskVolumeK" (K: the volume's place in the volume table,
//   from 1); "\??\name" links wherever DefineDosDeviceW defined it.
// NtDeviceToPath turns a volume device name back into a path the platform's file calls take.
#pragma once

#include <cstdint>
#include <string>

#include "DiskStyleConversion.h"
#include "platform/WinTypes.h"

using NTSTATUS = int32_t;

struct UNICODE_STRING {
    uint16_t Length;         // bytes, without a terminator
    uint16_t MaximumLength;  // bytes of Buffer
    char16_t* Buffer;
};

struct OBJECT_ATTRIBUTES {
    uint32_t Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    uint32_t Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr uint32_t OBJ_CASE_INSENSITIVE = 0x40;
constexpr uint32_t SYMBOLIC_LINK_QUERY = 0x1;
constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;

// Opens the link the attributes name (names matched without case); the handle is closed with
// ZwClose. STATUS_OBJECT_NAME_NOT_FOUND for a name that is no link.
DW_NATIVE_EXPORT NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* link, uint32_t access, OBJECT_ATTRIBUTES* attributes);
// The link's target into target->Buffer (up to MaximumLength bytes); *returned gets the
// target's length in bytes. STATUS_BUFFER_TOO_SMALL when it does not fit.
DW_NATIVE_EXPORT NTSTATUS ZwQuerySymbolicLinkObject(HANDLE link, UNICODE_STRING* target, uint32_t* returned);
DW_NATIVE_EXPORT NTSTATUS ZwClose(HANDLE handle);
// Defines "\??\<name>" as a link to target (with DDD_RAW_TARGET_PATH the target is an NT name
// such as "\Device\HarddiskVolume3"), or with DDD_REMOVE_DEFINITION removes the name's newest
// definition (with DDD_EXACT_MATCH_ON_REMOVE only the one to target); earlier definitions of
// the name come back when a newer one is removed, as on Windows.
DW_NATIVE_EXPORT BOOL DefineDosDeviceW(DWORD flags, const char16_t* name, const char16_t* target);

// A volume device name ("\Device\HarddiskVolumeK" or "\Device\HarddiskN\PartitionM") ->
// the path that names the same volume for the platform's file calls (the GLOBALROOT form
// "\\?\GLOBALROOT\Device\HarddiskN\PartitionM"); empty when the volume is unknown.
DW_NATIVE_EXPORT std::u16string NtDeviceToPath(const std::u16string& device);
