// The boot sector's hidden-sectors field (byte 28) after a partition moved: a FAT or NTFS boot
// sector, and every copy of it (FAT32's backup boot sector, NTFS's copies after the volume and
// in the partition's last sector), learn where the partition now starts. Anything else (no
// 0x55AA signature, another file system, a value above 32 bits) is left alone. Writes only the
// sectors whose field changes.
#pragma once

#include <cstdint>

namespace panelhost::moveresize {

// offset and length: the partition's bytes on the image; false when a sector could not be
// read or written.
bool SetHiddenSectors(int imageFd, uint64_t offset, uint64_t length, int64_t value);

}  // namespace panelhost::moveresize
