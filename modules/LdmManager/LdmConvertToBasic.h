// Convert to Basic: a dynamic disk whose every volume lies whole and in one piece on it (a simple
// volume, or one plex of a mirror) becomes a basic disk with one partition where each volume
// lies, no data moved; the group's other members stop listing the disk (a mirror keeps its other
// plex, as a simple volume when that is its last). The disk is refused, its volumes named, when
// it holds a member of a spanned, striped or RAID-5 volume.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmGroupChangeRecord.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

// A volume of the disk as the conversion leaves it: a partition at its place.
struct ConvertedVolume {
    uint64_t start = 0, sectors = 0;  // on the disk
    std::string name;                 // "Volume3"
    uint32_t sidesLeft = 0;           // a mirror's sides on the group's other disks; 0 for a simple volume
};

struct ConvertToBasicPlan {
    int diskNumber = -1;
    LdmMetadata disk;
    std::vector<std::pair<int, LdmMetadata>> members;  // the group's other disks of the table
    std::vector<uint8_t> database;                     // the group's database without the disk
    platform::DiskLayout layout;                       // the disk's basic table
    std::vector<ConvertedVolume> volumes;              // in disk order
};

// Plans converting disk `number` of `disks` (reading only). Empty when it can be converted,
// otherwise why not, in words that name the volumes in the way.
std::string PlanConvertToBasic(const std::vector<platform::DiskRecord>& disks, int number, ConvertToBasicPlan* plan);

// Carries a plan out: each other member's database (see WriteDatabase), then the hidden-sectors
// field of each NTFS boot sector of the disk's volumes (both copies) set to the partition's
// start, then the disk's table, then its private header and metadata area cleared. A disk read
// after any write is the old one or the new one, and a disk that reads as basic has its boot
// sectors right. Before the first write a record beside the disk (LdmGroupChangeRecord.h) keeps
// what the next start needs to finish the change (FinishGroupChanges), so that the group's disks
// never stay holding different databases; it goes after the last write, or at once when
// nothing was written. False with the reason.
bool RunConvertToBasic(const std::vector<platform::DiskRecord>& disks, const ConvertToBasicPlan& plan,
                       const WriteGate& gate, std::string* why);

// The converted disk's own steps of a record, each made again when it was made before: the boot
// sectors' hidden-sectors fields (a sector that holds no NTFS boot sector is left), the table's
// sectors, the metadata cleared. `gate` is asked before each write. False with the reason.
bool WriteConvertedDisk(int fd, const ConvertedDiskSteps& steps, const WriteGate& gate, std::string* why);

}  // namespace ldm
