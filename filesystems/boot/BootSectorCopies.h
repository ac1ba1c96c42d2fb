// The copies of a FAT or NTFS boot sector that a file system keeps and its checkers compare with
// it: FAT32's backup boot sector, and NTFS's copy after the volume's last sector and in the
// partition's last sector (one sector when the volume fills its partition). Whoever changes a
// field of the boot sector changes it in every copy that is one, so that the checkers still
// find them in agreement. Bytes only: callers read and write the sectors.
#pragma once

#include <cstdint>
#include <vector>

namespace bootsector {

enum class Kind { None, Fat, Fat32, Ntfs };

// What the sector is: a FAT or NTFS boot sector (signature and sane geometry), or neither.
Kind KindOf(const uint8_t* sector);

// Byte offsets, from the partition's start, where copies of `boot` may lie in a partition of
// `partitionBytes`: each one inside the partition, past the boot sector, once. Check each with
// IsCopyOf before changing it.
std::vector<uint64_t> CopyOffsets(const uint8_t* boot, uint64_t partitionBytes);

// The sector is a copy of `boot`: the same kind, file-system name and geometry (bytes 3-27), and
// the same volume (its size and metadata places; NTFS's serial number). The hidden-sectors field
// may differ: it is what callers change.
bool IsCopyOf(const uint8_t* sector, const uint8_t* boot);

// The hidden-sectors field (bytes 28-31): where the partition starts, as the boot code reads it.
uint32_t HiddenSectors(const uint8_t* sector);
void SetHiddenSectors(uint8_t* sector, uint32_t value);

}  // namespace bootsector
