// The pure planning half of the MBR/GPT conversion: range checks, the MBR layout plan
// (primaries, extended container, links and logical partitions) and the type-byte rules.
// Nothing here touches a disk; the converter feeds it records and writes what it returns.
#pragma once

#include <cstdint>
#include <string>

#include "CommonMbrGptConvertRecords.h"
#include "DiskStyleConversion.h"

namespace MbrGptPlan {

// The end an MBR layout of this engine allows: 2 TiB - 4 KiB.
inline constexpr int64_t kMbrLimit = 0x1FFFFFFF000LL;
// A partition is resizable from this length on (file systems 1 to 4 only).
inline constexpr int64_t kResizableAbove = 0x7FFFFFF;
// Sectors an extended boot record sits in front of its logical partition.
inline constexpr int64_t kEbrGapSectors = 63;

// Sorts the list by start and checks that no two records overlap (0x1001D) and, for an MBR
// target (targetGpt false), that none ends beyond kMbrLimit (0x1001E). False with the code.
// *why, when given, says which partition broke which rule.
DW_NATIVE_EXPORT bool ValidatePartitionRanges(ConvertRecordList& records, bool targetGpt, uint32_t& code,
                                              std::string* why = nullptr);

// The sorted partitions with free-space records in front of each partition whose gap to the
// previous one is at least 63 sectors (before the first: only when it starts beyond 128 MiB).
DW_NATIVE_EXPORT void CollectFreeGaps(const ConvertRecordList& sorted, ConvertRecordList& out);

// The space set aside for an extended boot record: the smallest whole number of cylinders
// of at least 8 MiB; 8 MiB without a cylinder size; 0 without a sector size.
DW_NATIVE_EXPORT uint64_t GetAlignmentUnit(unsigned tracksPerCylinder, unsigned sectorsPerTrack,
                                           unsigned bytesPerSector);

struct MbrPlanInput {
    int64_t diskSize = 0;  // bytes
    int32_t bytesPerSector = 512;
    uint64_t alignmentUnit = 0;
};

// Plans the MBR layout of the free-space list (CollectFreeGaps). On success the layout list
// holds the four MBR slots and one group of four per logical partition; moves lists every
// partition the plan would move or shrink. On failure `failed` is the record that could not
// be placed. False when the plan fails.
DW_NATIVE_EXPORT bool PlanMbrLayout(const MbrPlanInput& input, const ConvertRecordList& withGaps,
                                    ConvertRecordList& layout, PartitionMoveList& moves,
                                    ConvertPartitionRecord& failed);

// Steps of PlanMbrLayout, open for tests.
DW_NATIVE_EXPORT bool PlanPrimaryPartitions(const MbrPlanInput& input, const ConvertRecordList& withGaps,
                                            ConvertRecordList& placed, PartitionMoveList& moves,
                                            ConvertPartitionRecord& failed);
DW_NATIVE_EXPORT bool SplitPrimaryAndLogical(const MbrPlanInput& input, ConvertRecordList& placed,
                                             ConvertRecordList& layout, bool& hasLogical);
DW_NATIVE_EXPORT bool BuildContainerRecord(const MbrPlanInput& input, const ConvertRecordList& logical,
                                           ConvertRecordList& layout);
DW_NATIVE_EXPORT bool LayoutLogicalPartitions(const MbrPlanInput& input, ConvertRecordList& logical,
                                              ConvertRecordList& layout, PartitionMoveList& moves,
                                              ConvertPartitionRecord& failed);

// The MBR type byte of a record: from its file-system code, in hidden form when hidden. A
// partition of the GPT recovery type gets the recovery type 0x27. Unrecognised contents with a Linux data or swap GPT
// type get 0x83 / 0x82; codes without a type of their own get 0x07; never the protective 0xEE.
DW_NATIVE_EXPORT uint8_t MbrTypeForRecord(const ConvertPartitionRecord& record);
DW_NATIVE_EXPORT bool IsHiddenPartitionType(uint8_t type);
DW_NATIVE_EXPORT uint8_t ToggleHiddenPartitionType(bool toHidden, uint8_t type);

// The GPT usable area of a disk: from 34 sectors to 34 sectors before the end.
DW_NATIVE_EXPORT int64_t GptFirstUsable(int32_t bytesPerSector);
DW_NATIVE_EXPORT int64_t GptUsableEnd(int64_t diskSize, int32_t bytesPerSector);

// Checks that every partition lies inside the GPT usable area, so that the new GPT and its
// backup overwrite no partition's bytes. False with 0x1001D otherwise.
DW_NATIVE_EXPORT bool CheckGptUsableRange(const ConvertRecordList& records, int64_t diskSize, int32_t bytesPerSector,
                                          uint32_t& code, std::string* why = nullptr);

// A partition as refusal texts name it, its size first and its place last:
// "the 32 MiB partition D: at sector 2048".
DW_NATIVE_EXPORT std::string DescribeRecord(const ConvertPartitionRecord& record);

// Bytes as refusal texts give them, rounded up: "12 KiB", "3.5 MiB".
DW_NATIVE_EXPORT std::string DescribeBytes(uint64_t bytes);

}  // namespace MbrGptPlan
