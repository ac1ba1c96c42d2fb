// ReadPeImageInfo: the few facts of a PE image header the boot-file generators need to know
// which Windows generation and bitness an installed Windows is (read from its ntdll.dll).
#pragma once

#include "SystemFileExport.h"

#include <cstdint>

struct PeImageInfo {
    uint16_t headerBitness;  // 64 for optional-header magic 0x20B, 32 for 0x10B
    uint8_t machineBitness;  // 32 or 64, from the machine field
    uint16_t machine;        // file header's machine field
    uint16_t osMajor;        // optional header's operating-system version
    uint16_t osMinor;
    uint32_t native;  // 1 when the subsystem is 1 (native)
};

// True when path names a supported PE image (x86, x64 or IA-64), info then filled.
DW_NATIVE_EXPORT bool ReadPeImageInfo(const char* path, PeImageInfo* info);
