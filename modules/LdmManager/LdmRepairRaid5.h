// Repair RAID-5: a RAID-5 volume one of whose members is absent (its disk is not in the disk
// table) gets that member back on free space of another disk of its group. The member's column
// is regenerated row by row as the XOR of the other members' chunks and written there first;
// only then does every present disk's database point the member at its new place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDiskReader.h"
#include "platform/DiskTable.h"

namespace ldm {

// A run of a disk's data area that no partition of the group's database uses (bytes from the
// start of the disk).
struct FreePlace {
    int diskNumber = -1;
    std::string diskName;  // the database's name of the disk ("Disk3")
    int64_t offset = 0, length = 0;
};

struct RepairRaid5Plan {
    ReadVolume volume;  // as read, members in column order
    size_t column = 0;  // the absent member's column
    std::string memberName, newName;
    int targetDisk = -1;
    int64_t targetOffset = 0;  // bytes from the start of the target disk
    int64_t columnBytes = 0;
    std::vector<std::pair<int, LdmMetadata>> members;  // the group's disks of the table
    std::vector<uint8_t> database;                     // the group's database with the member moved
};

// The places on the group's disks of the table where the absent member of the RAID-5 volume
// `volumeGuid` fits: free runs at least the member's size on disks that hold no member of it.
// Empty with the reason when the volume cannot be repaired at all (see PlanRepairRaid5).
std::vector<FreePlace> RepairRaid5Places(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid,
                                         std::string* why);

// Plans putting the absent member of `volumeGuid` at `offset` bytes of disk `targetDisk`, in the
// free space of `length` bytes the user chose there (reading only). Empty when it can be done,
// otherwise why not, in words.
std::string PlanRepairRaid5(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid,
                            int targetDisk, int64_t offset, int64_t length, RepairRaid5Plan* plan);

// Carries a plan out: the regenerated column onto the target (synced), then each present disk's
// database (see WriteDatabase). Stopped after any write, the volume reads as before and each
// disk reads the old database or the new one; stopped between two disks' databases, the record
// beside the target (LdmGroupChangeRecord.h) lets the next start give every disk the new one
// (FinishGroupChanges). False with the reason.
bool RunRepairRaid5(const std::vector<platform::DiskRecord>& disks, const RepairRaid5Plan& plan, const WriteGate& gate,
                    std::string* why);

}  // namespace ldm
