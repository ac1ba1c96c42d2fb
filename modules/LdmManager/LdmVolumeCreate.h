// Create Volume: a simple volume in free space of a dynamic disk's data area. Every disk of the
// disk's group in the table gets the database with the volume's volume, component and partition
// records (in the group's form, LdmRecordBuild.h), carrying the new commit. The plan knows the
// database fits every member before the caller writes anything; the file system is made in the
// space before the databases are written (by the caller): the space lies outside every volume
// until the databases list it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "platform/DiskTable.h"

namespace ldm {

struct NewVolumeChoice {
    int diskNumber = -1;
    int64_t offset = 0, length = 0;  // bytes from the start of the disk
    uint8_t partitionType = 0x07;    // the MBR type of its file system
    char letter = 0;                 // the drive letter it is to get, 0 for none
};

struct CreateVolumePlan {
    NewVolumeChoice choice;
    std::string name;                                  // "Volume6"
    uint32_t number = 0;                               // 6
    std::string guid;                                  // as text
    std::string partitionName;                         // "Disk3-03"
    std::vector<std::pair<int, LdmMetadata>> members;  // the group's disks of the table
    std::vector<uint8_t> database;                     // the group's database with the volume
};

// Plans the volume (reading only); `guid` is the volume's GUID as text, a new one when empty.
// Empty when it can be made, otherwise why not, in words.
std::string PlanCreateVolume(const std::vector<platform::DiskRecord>& disks, const NewVolumeChoice& choice,
                             const std::string& guid, CreateVolumePlan* plan);

// The runs of disk `number`'s data area that no partition of its group's database uses, as
// (offset, length) in bytes from the start of the disk; empty when it is no dynamic disk that
// can be read.
std::vector<std::pair<int64_t, int64_t>> FreeDataRuns(const std::vector<platform::DiskRecord>& disks, int number);

// Carries a plan out: the new database onto every member (see WriteGroupDatabase). A disk read
// after any write holds the old database or the new one; stopped between two disks, the next
// start finishes the change. False with the reason.
bool RunCreateVolume(const std::vector<platform::DiskRecord>& disks, const CreateVolumePlan& plan,
                     const WriteGate& gate, std::string* why);

}  // namespace ldm
