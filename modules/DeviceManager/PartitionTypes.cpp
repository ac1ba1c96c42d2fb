/*
 * Translates between GPT type GUIDs and the model's GPT kinds, picks the MBR type byte for a
 * file-system code, and switches MBR types between visible and hidden. The functions keep no state
 * and can be called in any order. The two GPT mappings are not inverses: several GUIDs share one
 * kind, so a GUID taken to a kind and back can come out different.
 */
#include "PartitionTypes.h"

#include "DeviceItems.h"
#include "platform/WinDisk.h"

namespace dm {

namespace {
// Linux swap, home and other well-known data types count as data partitions.
const GUID kLinuxSwap = {0x0657FD6D, 0xA4AB, 0x43C4, {0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}};
}  // namespace

int GptKindOfType(const GUID& type) {
    if (type == PARTITION_ENTRY_UNUSED_GUID) return devmodel::kGptUnused;
    if (type == PARTITION_SYSTEM_GUID) return devmodel::kGptEfiSystem;
    if (type == PARTITION_MSFT_RESERVED_GUID) return devmodel::kGptReserved;
    if (type == PARTITION_LDM_METADATA_GUID) return devmodel::kGptLdmMetadata;
    if (type == PARTITION_LDM_DATA_GUID) return devmodel::kGptLdmData;
    if (type == PARTITION_MSFT_RECOVERY_GUID) return devmodel::kGptRecovery;
    // Linux data and swap become kGptData here, but GptTypeOfKind turns that kind into the basic
    // data GUID.
    if (type == PARTITION_BASIC_DATA_GUID || type == PARTITION_LINUX_DATA_GUID || type == kLinuxSwap)
        return devmodel::kGptData;
    return devmodel::kGptUnknown;
}

GUID GptTypeOfKind(int kind) {
    switch (kind) {
    case devmodel::kGptEfiSystem:
        return PARTITION_SYSTEM_GUID;
    case devmodel::kGptReserved:
        return PARTITION_MSFT_RESERVED_GUID;
    case devmodel::kGptLdmMetadata:
        return PARTITION_LDM_METADATA_GUID;
    case devmodel::kGptLdmData:
        return PARTITION_LDM_DATA_GUID;
    case devmodel::kGptRecovery:
        return PARTITION_MSFT_RECOVERY_GUID;
    default:
        return PARTITION_BASIC_DATA_GUID;
    }
}

uint8_t MbrTypeForFileSystem(int fsCode) {
    switch (fsCode) {
    case devmodel::kFsFat12:
        return PARTITION_FAT_12;
    case devmodel::kFsFat16:
        return PARTITION_HUGE;
    case devmodel::kFsFat32:
    case devmodel::kFsFat32BitLockerUnlocked:
    case devmodel::kFsFat32BitLockerLocked:
        return PARTITION_FAT32_XINT13;
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return PARTITION_LINUX;
    // NTFS, exFAT and codes not listed above share this type.
    default:
        return PARTITION_IFS;
    }
}

uint8_t HiddenMbrType(uint8_t type, bool hidden) {
    if (hidden) {
        switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x07:
        case 0x0B:
        case 0x0C:
        case 0x0E:
            // Setting bit 0x10 hides the type: 0x07 becomes 0x17. An already hidden 0x17 takes the
            // default branch and stays as it is.
            return uint8_t(type | 0x10);
        default:
            return type;
        }
    }
    // The test comes first because other types may carry bit 0x10 as part of their own value.
    return devmodel::IsHiddenMbrType(type) ? uint8_t(type & ~0x10) : type;
}

}  // namespace dm
