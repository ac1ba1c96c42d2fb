// Reads the dynamic-disk databases of the disk table's disks with libldm (each image's own
// descriptor and the table's sector size; nothing else is opened) into groups, disks and
// volumes with their extents, in the disk table's numbers and byte offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DiskTable.h"

namespace ldm {

// One member of a volume: a partition of the database, on one disk of the group.
struct ReadExtent {
    std::string name;     // the database's name of the partition ("Disk1-01")
    std::string disk;     // the database's name of its disk
    int diskNumber = -1;  // the disk table's number; -1 when the disk is absent
    int64_t offset = 0;   // bytes from the start of the disk
    int64_t length = 0;   // bytes
};

struct ReadVolume {
    std::string group;  // the group's GUID
    std::string name;   // "Volume1"
    std::string guid;
    uint32_t type = 0;  // record code: 7 simple, 3 spanned, 4 striped, 5 mirror, 6 RAID-5
    int64_t size = 0;   // bytes
    int64_t chunk = 0;  // bytes (striped and RAID-5)
    char hint = 0;      // the database's drive-letter hint ('E'), 0 when none
    char letter = 0;    // the letter it gets (GiveVolumeLetters); the hint's until then
    uint8_t partitionType = 0;
    std::vector<ReadExtent> extents;  // in the database's order (columns of striped and RAID-5)
    // Every member present; a mirror or a RAID-5 that lacks one member is still readable.
    bool complete = false;
    bool readable = false;
};

struct ReadDisk {
    std::string group;      // the group's GUID
    std::string groupName;  // the group's name ("WIN-...-Dg0")
    std::string name;       // "Disk1"
    std::string guid;
    int diskNumber = -1;  // -1 when no disk of the table is this one
    int64_t dataStart = 0, dataSize = 0, metadataStart = 0, metadataSize = 0;  // sectors
};

struct LdmScan {
    std::vector<ReadDisk> disks;
    std::vector<ReadVolume> volumes;
    std::vector<int> dynamicDisks;      // numbers of the table's disks whose database was read
    std::vector<std::string> problems;  // per disk, what libldm refused (not an LDM disk is no problem)
};

// Reads every disk of `disks` that can be opened; disks without an LDM database are left out.
LdmScan ReadDynamicDisks(const std::vector<platform::DiskRecord>& disks);

}  // namespace ldm
