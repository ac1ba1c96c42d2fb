// Firmware boot entries of the EFIBoot module: Boot#### load options pointing at an EFI
// system partition's boot manager, and their place in BootOrder, read and written through the
// platform's firmware-variable calls (files in the firmware folder, never the machine's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EFIBootModule.h"

namespace efiboot {

// Path of the boot manager on the EFI system partition, as the entries name it.
constexpr const char* kBootManagerPath = "\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
constexpr const char* kEntryDescription = "Windows Boot Manager";

// The EFI_LOAD_OPTION bytes of an entry for the partition.
std::vector<uint8_t> BuildLoadOption(const UefiBootEntryRecord& esp, bool active);
// The GPT partition signature of the first hard-drive node of a load option, when it has one
// (the option is checked for form as it is read).
bool LoadOptionPartition(const std::vector<uint8_t>& option, uint8_t signature[16]);

// The boot variables: 0 on success, else a Windows error code.
class CBootEntryStore {
public:
    uint32_t ReadBootOrder(std::vector<uint16_t>* order) const;
    uint32_t WriteBootOrder(const std::vector<uint16_t>& order) const;
    // The option of Boot<number>; ERROR_ENVVAR_NOT_FOUND when there is none.
    uint32_t ReadOption(uint16_t number, std::vector<uint8_t>* option) const;
    uint32_t WriteOption(uint16_t number, const std::vector<uint8_t>& option) const;
    uint32_t DeleteOption(uint16_t number) const;
    // The number of the entry (listed in BootOrder) for the partition's GPT signature.
    bool FindEntry(const uint8_t signature[16], uint16_t* number) const;
    // The lowest number with no Boot#### variable.
    bool FreeNumber(uint16_t* number) const;

    static std::u16string VariableName(uint16_t number);
};

}  // namespace efiboot
