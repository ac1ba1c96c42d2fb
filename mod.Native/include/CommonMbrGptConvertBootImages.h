// The boot code a GPT-to-MBR conversion writes on a system disk, assembled from boot/*.asm
// at build time: the MBR boot program (448-byte image, of which the first 440 bytes are
// written) and the 8192-byte NTFS boot record (of which bytes 0-2 and 80-8191 are written).
#pragma once

#include <cstddef>

__attribute__((visibility("default"))) extern const unsigned char kMbrBootProgram[448];
__attribute__((visibility("default"))) extern const size_t kMbrBootProgramSize;
__attribute__((visibility("default"))) extern const unsigned char kNtfsBootRecord[8192];
__attribute__((visibility("default"))) extern const size_t kNtfsBootRecordSize;

inline constexpr size_t kMbrBootCodeBytes = 440;
inline constexpr size_t kNtfsBootRecordBytes = 8192;
