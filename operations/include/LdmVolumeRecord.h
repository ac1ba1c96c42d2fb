// The 629-byte record the dynamic-disk module fills for one dynamic volume; the snapshot
// code and the operation manager read the fields below, the rest is the module's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct LdmVolumeRecord {
    uint8_t volumeId[16];        // 0
    uint8_t reserved0[276];      // 16
    uint32_t volumeType;         // 292: 0 unallocated, 2/7 simple, 3 spanned, 4 striped, 5 mirror, 6 RAID-5
    uint32_t flags;              // 296
    uint32_t fileSystem;         // 300
    char driveLetter;            // 304: 0 = none
    char label[259];             // 305: zero-terminated
    uint8_t reserved4;           // 564
    uint32_t clusterBytes;       // 565
    uint32_t sectorsPerCluster;  // 569
    uint64_t undoValue;          // 573: handed back when an operation is undone
    uint8_t reserved1[8];        // 581
    uint64_t usedBytes;          // 589
    uint8_t reserved2[12];       // 597
    uint32_t volumeNumber;       // 609
    uint8_t reserved3[4];        // 613
    uint32_t extentCount;        // 617: count of 40-byte extents
    uint64_t extents;            // 621: where the module keeps the extents (its own memory)

    void Clear() { std::memset(this, 0, sizeof(*this)); }
};
#pragma pack(pop)

// Flag bits of LdmVolumeRecord::flags.
enum : uint32_t {
    kLdmFlagRaid5 = 0x1000000,
    kLdmFlagMarked = 0x2000000,
    kLdmFlagLayoutSaved = 0x4000000,
    kLdmFlagPendingMask = 0x7,
};

static_assert(sizeof(LdmVolumeRecord) == 629, "LDM record size");
static_assert(offsetof(LdmVolumeRecord, volumeType) == 292 && offsetof(LdmVolumeRecord, flags) == 296 &&
                  offsetof(LdmVolumeRecord, fileSystem) == 300 && offsetof(LdmVolumeRecord, driveLetter) == 304 &&
                  offsetof(LdmVolumeRecord, label) == 305 && offsetof(LdmVolumeRecord, clusterBytes) == 565 &&
                  offsetof(LdmVolumeRecord, sectorsPerCluster) == 569 && offsetof(LdmVolumeRecord, undoValue) == 573 &&
                  offsetof(LdmVolumeRecord, usedBytes) == 589 && offsetof(LdmVolumeRecord, volumeNumber) == 609 &&
                  offsetof(LdmVolumeRecord, extentCount) == 617 && offsetof(LdmVolumeRecord, extents) == 621,
              "LDM record layout");
