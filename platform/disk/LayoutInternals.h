// Shared pieces of the MBR and GPT reader and writer (internal to the disk layer).
#pragma once

#include <cstdint>
#include <vector>

#include "ByteOrder.h"
#include "platform/PartitionTableIO.h"

namespace platform {
namespace layout {

inline constexpr uint32_t kMbrTableOffset = 446;
inline constexpr uint32_t kMbrSignatureOffset = 440;
inline constexpr uint32_t kGptEntrySize = 128;
inline constexpr uint32_t kGptMinEntries = 128;
inline constexpr uint32_t kGptMaxEntries = 4096;
inline constexpr uint32_t kMaxLogicalPartitions = 128;

// One sector-sized buffer read from the device; false when the read fails.
bool ReadSectors(const SectorDevice& device, uint64_t lba, uint32_t count, std::vector<uint8_t>* buffer);

// GUID in its on-disk (mixed-endian) form.
GUID GuidFromDisk(const uint8_t* p);
void GuidToDisk(const GUID& guid, uint8_t* p);

// MBR and GPT halves; the device is known to hold at least one sector of a valid size.
DWORD ReadMbrLayout(const SectorDevice& device, const std::vector<uint8_t>& sector0, DiskLayout* layout);
DWORD WriteMbrLayout(SectorDevice& device, const DiskLayout& layout);
DWORD ReadGptLayout(const SectorDevice& device, DiskLayout* layout);
DWORD WriteGptLayout(SectorDevice& device, const DiskLayout& layout);
// Clears both GPT headers (and their arrays when the header says where they are), leaving
// sectors that do not hold a GPT header alone.
bool WipeGptStructures(SectorDevice& device);
// Numbers the partitions as Windows does: 1.. over the non-container partitions in table order.
void NumberPartitions(DiskLayout* layout);
// True when any two of the [start, start+count) ranges overlap.
bool HasOverlap(std::vector<std::pair<uint64_t, uint64_t>> ranges);

}  // namespace layout
}  // namespace platform
