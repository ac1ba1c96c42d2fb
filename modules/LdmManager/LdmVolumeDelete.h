// Delete Volume: a dynamic volume of any kind (simple, spanned, striped, mirror, RAID-5) leaves
// its group's database on every disk of the group in the disk table: its volume, component and
// partition records go, and what is left on the disks that held its members carries the new
// commit (CarryChangeSequence).
// Its data stays where it lay, now free space of those disks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDiskReader.h"
#include "platform/DiskTable.h"

namespace ldm {

struct DeleteVolumePlan {
    ReadVolume volume;                                 // as read, members in the database's order
    std::vector<std::pair<int, LdmMetadata>> members;  // the group's disks of the table
    std::vector<uint8_t> database;                     // the group's database without the volume
};

// Plans deleting the volume `volumeGuid` (reading only). Empty when it can be done, otherwise
// why not, in words.
std::string PlanDeleteVolume(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid,
                             DeleteVolumePlan* plan);

// Carries a plan out: the new database onto every member (see WriteGroupDatabase). A disk read
// after any write holds the old database or the new one; stopped between two disks, the next
// start finishes the change (FinishGroupChanges). False with the reason.
bool RunDeleteVolume(const std::vector<platform::DiskRecord>& disks, const DeleteVolumePlan& plan,
                     const WriteGate& gate, std::string* why);

}  // namespace ldm
