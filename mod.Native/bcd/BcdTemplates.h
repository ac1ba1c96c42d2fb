// The six BCD template stores the program carries (three for UEFI, three for BIOS, one per
// Windows generation 7, 8 and 10), generated at build time, and their choice by the target
// Windows version.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>

enum class BcdFirmware { Uefi, Bios };

struct BcdTemplate {
    const uint8_t* data = nullptr;  // null when the version has no template
    uint32_t size = 0;
};

// Target version: major in the high 32 bits, minor in the low 32 bits. 6.0 and 6.1 take the
// Windows 7 template, 6.2 and 6.3 the Windows 8 one, 6.4 and 10.0 the Windows 10 one.
DW_NATIVE_EXPORT BcdTemplate SelectBcdTemplate(BcdFirmware firmware, uint64_t targetVersion);
