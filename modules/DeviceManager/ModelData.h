// Plain values behind the device model's items: what a disk and a partition (or an
// unallocated stretch) are, as read from the disk table, the partition table, the file
// system and the sidecar. Items own a copy, so a clone is a copy of these values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/WinTypes.h"

namespace platform {
struct DiskLayout;
}

namespace dm {

struct PartData {
    int64_t start = 0;     // first sector
    int64_t count = 0;     // sectors
    int64_t relative = 0;  // start minus the sector of the table that describes it
    uint8_t type = 0;      // MBR type byte; 0 unallocated; 0xEE on GPT disks
    bool active = false;
    bool primary = true;
    uint32_t number = 0;  // Windows partition number, 0 for unallocated space

    // GPT entry
    bool gpt = false;
    GUID typeGuid{};
    GUID partitionGuid{};
    uint64_t attributes = 0;
    std::u16string name;    // the entry's name, kept through every table write
    int32_t gptEntry = -1;  // the entry's index in the GPT array (-1: a new partition)
    int gptKind = 0;

    // Boot information and volume
    bool system = false;
    bool boot = false;
    int arcFlag = 0;
    bool hasVolume = false;  // the partition carries a volume (letters, volume path)
    char letter = 0;
    GUID volumeGuid{};
    std::string volumeName;  // "\\?\Volume{guid}\" or empty

    // File system
    int fsCode = 255;
    std::string fsName;  // the file system's own name where the code's is shared ("exFAT"); else empty
    bool unrecognized = true;
    bool sizeLimitExceeded = false;
    bool hasLabel = false;
    std::string label;
    int64_t usedSectors = 0;
    unsigned sectorsPerCluster = 0;
    unsigned statusFlags = 0;
    bool skipCheck = false;
    int64_t minimumSectors = 0;
    int64_t maximumSize = 0;
    bool ldm = false;  // a volume of a dynamic disk

    bool Allocated() const { return type != 0; }
    int64_t End() const { return start + count; }  // one past the last sector
};

struct DiskData {
    int number = -1;
    std::string deviceName;  // "\\.\PHYSICALDRIVE<n>"
    std::string devicePath;  // "\\.\PhysicalDrive<n>"
    std::string product;
    unsigned sectorSize = 512;
    int64_t totalSectors = 0;
    int64_t cylinders = 0;
    unsigned tracksPerCylinder = 255;
    unsigned sectorsPerTrack = 63;

    int diskType = 0;  // devmodel::DiskTypeBits
    uint32_t signature = 0;
    GUID diskGuid{};
    bool readOnly = false;
    bool online = true;
    bool unsupported = false;
    unsigned openFailure = 0;  // devmodel::DiskOpenFailure
    int sameFileAs = -1;       // kDiskImageSameFile: the earlier disk whose file the image is
    unsigned tableState = 0;   // devmodel::TableStateBits
    bool removable = false;
    bool virtualDisk = false;
    bool hostsVirtualDisk = false;
    bool systemReserve = false;
    int kind = 0;  // 4 = storage-space disk

    // Where partitions may lie (inclusive), and the MBR extended container (count 0: none).
    int64_t firstUsable = 0;
    int64_t lastUsable = -1;
    int64_t extendedStart = 0;
    int64_t extendedCount = 0;
    uint8_t extendedType = 0x0F;
    uint32_t gptEntryCount = 128;
    // A dynamic disk's LDM data area (inclusive), the only place of its free space; none when
    // dataLast < dataFirst.
    int64_t dataFirst = 0;
    int64_t dataLast = -1;
    // A dynamic disk's group: GUID and name; empty when none is known.
    std::string groupGuid;
    std::string groupName;

    // The table the disk was read with: every change planned on this model (its clones share
    // it) is checked against it before the disk's table is written. Null when the table could
    // not be read (nothing is written then).
    std::shared_ptr<const platform::DiskLayout> readTable;
};

}  // namespace dm
