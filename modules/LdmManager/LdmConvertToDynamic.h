// Convert to Dynamic: a basic MBR or GPT disk becomes a dynamic disk in place, no data moved,
// each partition a simple volume. It joins the dynamic group the disk table holds (every member's
// database gains the disk and its volumes) or starts a new group. MBR: the database goes into the
// disk's last MiB and the table becomes one type 0x42 partition from sector 63 to it; GPT: the
// database takes the first MiB of the Microsoft reserved partition as the LDM metadata partition
// and the basic data partitions are retyped to LDM data. Active, boot and system partitions are
// refused in words, as are partitions of kinds the group's database cannot describe. A disk
// joining a group gets its metadata area laid out as the group's disks have theirs and its
// records in the group's form; a group one of whose disks is not in the disk table is not joined.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmGroupChangeRecord.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

// A partition of the disk as the simple volume it becomes.
struct DynamicVolumePlace {
    std::string name;                 // "Volume6"
    uint64_t start = 0, sectors = 0;  // on the disk
    uint8_t partitionType = 0x07;     // what the volume's record keeps (the MBR type)
    DWORD partitionNumber = 0;        // in the basic table
};

struct ConvertToDynamicPlan {
    int diskNumber = -1;
    uint32_t sectorSize = 512;
    platform::DiskLayout basic;    // the table now
    platform::DiskLayout dynamic;  // the table it gets
    bool newGroup = true;
    std::string groupGuid, groupName, diskGuid;
    std::vector<std::pair<int, LdmMetadata>> members;  // the group's disks of the table
    std::vector<uint8_t> database;                     // the group's database with the disk, which every member gets
    int64_t areaSectors = 2048;                        // the metadata area's size, as the group has it
    int64_t configStart = 0, dataStart = 0, dataSize = 0;
    int64_t privheadSector = -1;  // sector 6 on MBR (the area holds the other copies)
    std::vector<uint8_t> privhead, area;
    std::vector<DynamicVolumePlace> volumes;  // in disk order
};

// Plans converting disk `number` of `disks` (reading only). Empty when it can be converted,
// otherwise why not, in words.
std::string PlanConvertToDynamic(const std::vector<platform::DiskRecord>& disks, int number,
                                 ConvertToDynamicPlan* plan);

// Carries a plan out: the disk's metadata area and private header (in space the basic table
// leaves free or reserved, so the disk still reads as before), then each member's database (see
// WriteDatabase), then the disk's table. A disk read after any write is the old one or the new
// one; when the group has members, a record beside the disk (LdmGroupChangeRecord.h) lets the
// next start finish the change, so that the members never list a disk that is still basic.
// `gate` is asked before every write. False with the reason.
bool RunConvertToDynamic(const std::vector<platform::DiskRecord>& disks, const ConvertToDynamicPlan& plan,
                         const WriteGate& gate, std::string* why);

}  // namespace ldm
