// The records the MBR/GPT conversion plans with: one partition or stretch of free space
// (ConvertPartitionRecord) and one planned move of a partition (PartitionMoveRecord).
// Lists hold records by value and copy them whole.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

struct ConvertPartitionRecord {
    enum Kind : int32_t { kPartition = 0, kFree = 1 };
    enum Placement : int32_t { kPrimary = 0, kExtended = 1, kLogical = 2 };

    int32_t kind = kPartition;
    int32_t resizable = 0;  // file system 1-4 and longer than 0x7FFFFFF bytes
    int32_t placement = kPrimary;
    int64_t start = 0;       // bytes
    int64_t length = 0;      // bytes
    int32_t fileSystem = 7;  // device-model file-system code
    char driveLetter = 0;
    // Known to have no drive letter (the volume table's mark), not merely none known.
    int32_t noLetter = 0;
    int32_t hidden = 0;
    uint32_t hiddenSectors = 0;
    int32_t bytesPerSector = 512;
    int32_t sectorsPerCluster = 8;
    uint64_t usedSectors = 0;
    char label[1028] = {};
    int32_t systemFlag = 0;  // held the boot manager before the conversion
    int32_t bootFlag = 0;    // held Windows before the conversion
    // What the old table said of the partition: its MBR type byte (0 on GPT disks) and its
    // GPT type GUID (zero on MBR disks). Used to keep a sensible type where the file system
    // alone does not tell.
    uint8_t oldTypeByte = 0;
    GUID oldTypeGuid{};
    // Bytes the file system on the partition spans as its own header says; 0 = unknown.
    int64_t fileSystemSize = 0;

    int64_t End() const { return start + length; }
    bool IsPartition() const { return kind == kPartition; }
    bool IsFree() const { return kind == kFree; }

    static ConvertPartitionRecord Free(int64_t start, int64_t length) {
        ConvertPartitionRecord r;
        r.kind = kFree;
        r.start = start;
        r.length = length;
        return r;
    }
};

struct PartitionMoveRecord {
    int64_t oldStart;
    int64_t oldLength;
    int64_t newStart;
    int64_t newLength;
};

using ConvertRecordList = std::vector<ConvertPartitionRecord>;
using PartitionMoveList = std::vector<PartitionMoveRecord>;
