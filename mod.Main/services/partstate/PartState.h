// The saved state of one partition: the partition description the device model creates a
// partition from (DevicePartitionDescription, 1136 bytes), followed by the facts that are
// put back on the new partition after it has been created (1160 bytes in all).
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceItems.h"

#pragma pack(push, 1)
struct PartitionState {
    DevicePartitionDescription description;  // 0
    uint8_t unrecognized;                    // 1136: 1 when no file system was recognised
    uint8_t pad1137[7];
    int64_t usedSectors;  // 1144
    int32_t typeByte;     // 1152: MBR type byte
    uint8_t active;       // 1156
    uint8_t system;       // 1157: IsSystem (boot manager)
    uint8_t boot;         // 1158: IsBoot (running Windows)
    uint8_t driveLetter;  // 1159
};
#pragma pack(pop)
static_assert(sizeof(PartitionState) == 1160, "partition state");
static_assert(offsetof(PartitionState, unrecognized) == 1136 && offsetof(PartitionState, usedSectors) == 1144 &&
                  offsetof(PartitionState, typeByte) == 1152 && offsetof(PartitionState, active) == 1156 &&
                  offsetof(PartitionState, system) == 1157 && offsetof(PartitionState, boot) == 1158 &&
                  offsetof(PartitionState, driveLetter) == 1159,
              "partition state layout");
static_assert(offsetof(DevicePartitionDescription, startSector) == 8 &&
                  offsetof(DevicePartitionDescription, label) == 32 &&
                  offsetof(DevicePartitionDescription, driveLetter) == 1060 &&
                  offsetof(DevicePartitionDescription, sectorsPerCluster) == 1064 &&
                  offsetof(DevicePartitionDescription, gptKind) == 1076 &&
                  offsetof(DevicePartitionDescription, fromSnapshot) == 1080 &&
                  offsetof(DevicePartitionDescription, volumeId) == 1084 &&
                  offsetof(DevicePartitionDescription, ldmValue) == 1104 &&
                  offsetof(DevicePartitionDescription, ldmType) == 1112,
              "partition description layout");
