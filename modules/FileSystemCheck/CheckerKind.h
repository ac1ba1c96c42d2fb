// Which file-system checker fits a partition: from the device model's file-system code where
// it names one, else from the partition's first bytes. The checkers themselves run where the
// partition lies (inplace::CheckFamily), read-only, with no copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fscheck {

enum class Kind { None, Fat, Ntfs, Ext, ExFat };

// The checker for a partition: from the device model's file-system code where it names one
// (FAT 1-3, NTFS 4, ext 5, 6, 22), else from the partition's first bytes (boot sector names,
// the ext superblock's magic at byte 1080).
Kind KindOf(int fileSystemCode, const uint8_t* head, size_t size);
// How many of the partition's first bytes KindOf looks at.
constexpr size_t kHeadBytes = 4096;

}  // namespace fscheck
