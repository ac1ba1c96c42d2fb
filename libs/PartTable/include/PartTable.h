// The partition-table helper library: fresh GPT identifiers and MBR disk signatures, and the
// standard GPT partition-type GUIDs by type code. GUIDs are in Windows byte order (the first
// three fields little-endian), exactly as a GPT entry stores them.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

#define DW_PARTTABLE_EXPORT __attribute__((visibility("default")))

using GPT_GUID = GUID;

// Partition-type codes of the library.
enum GPT_PartitionType : uint32_t {
    GPT_PARTITION_UNUSED = 0,
    GPT_PARTITION_EFI_SYSTEM = 1,
    GPT_PARTITION_MS_RESERVED = 2,
    GPT_PARTITION_BASIC_DATA = 3,
    GPT_PARTITION_LDM_METADATA = 4,
    GPT_PARTITION_LDM_DATA = 5,
    GPT_PARTITION_MS_RECOVERY = 6,
    GPT_PARTITION_LINUX_DATA = 7,
    GPT_PARTITION_LINUX_SWAP = 8,
    GPT_PARTITION_BIOS_BOOT = 9,
};

// A random version-4 GUID; false only when the system has no randomness to give.
DW_PARTTABLE_EXPORT bool GPT_GenerateGUID(GPT_GUID* guid);
// A random, non-zero 32-bit MBR disk signature.
DW_PARTTABLE_EXPORT uint32_t GPT_GenerateSignature();
// The standard type GUID of a type code; false (and a zero GUID) for an unknown code.
DW_PARTTABLE_EXPORT bool GPT_SetPartitionTypeGUIDFromType(GPT_GUID* guid, GPT_PartitionType type);
