// Result codes of the MBR/GPT conversion engine: 0 is success, every failure is one of these.
#pragma once

#include <cstdint>

enum ConvertResultCode : uint32_t {
    CONVERT_OK = 0,
    CONVERT_ERR_WRITE_LAYOUT = 0x10006,       // drive layout or table chain not written
    CONVERT_ERR_CREATE_DISK = 0x10010,        // disk not re-created, or boot code not written
    CONVERT_ERR_READ_BOOT_SECTORS = 0x10016,  // sectors for the new boot code not read
    CONVERT_ERR_SOURCE_DISK = 0x10017,        // with-source run: source missing or incomplete
    CONVERT_ERR_PRECONDITION = 0x1001C,       // the entry routine did not start a run
    CONVERT_ERR_PARTITIONS = 0x1001D,         // partitions not collected, checked or planned
    CONVERT_ERR_MBR_LIMIT = 0x1001E,          // a partition ends beyond the MBR limit
    CONVERT_ERR_BOOT_FILES = 0x10020,         // boot files not copied / offline registry unchanged
    CONVERT_ERR_BCD = 0x10021,                // boot store not generated
    CONVERT_ERR_LOCATE_PARTITIONS = 0x10022,  // Windows partition and the one before it not found
    // A plan would need partitions moved or shrunk; nothing was written. The caller can ask
    // the converter for the planned moves (CMbrGptConverter::GetPlannedMoves).
    CONVERT_ERR_NEEDS_MOVES = 0x10023,
    // The disk's volumes could not be locked and dismounted; nothing was written.
    CONVERT_ERR_VOLUMES_IN_USE = 0x10024,
    // The record of what the run overwrites could not be kept beside the disk's image (no room
    // for it, or its write failed); nothing was changed.
    CONVERT_ERR_RECORD = 0x10025,
    CONVERT_ERR_ESP_FORMAT = 0x10026,       // the EFI system partition not formatted FAT32
    CONVERT_ERR_ESP_COPY_BACK = 0x10027,    // what the system partition held not copied back onto it
    CONVERT_ERR_UEFI_BOOT_FILES = 0x10028,  // the UEFI boot files not written to the EFI system partition
};
