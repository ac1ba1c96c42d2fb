// The metadata area of a disk that becomes dynamic: laid out as its group's disks lay it out when
// it joins a group, and as Windows Server 2008 R2 lays it out for a new group (2048 sectors
// holding the TOCBLOCK at +2 and +2045, the database with its VMDB at +17, the KLOG at +1498 and
// copies of the private header at +1856 and +2047); and the group's database with a disk and its
// simple volumes added.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDatabaseEdit.h"
#include "LdmGroupForm.h"

namespace ldm {

inline constexpr int64_t kAreaSectors = 2048;
inline constexpr int64_t kTocCopy1 = 2, kTocCopy2 = 2045;
inline constexpr int64_t kPrivheadCopy1 = 1856, kPrivheadCopy2 = 2047;
inline constexpr int64_t kDatabaseAt = 17, kDatabaseSectors = 1481;
inline constexpr int64_t kLogAt = 1498, kLogSectors = 224;
// The host GUID every private header of the Windows-made disks holds.
inline constexpr const char* kHostGuid = "1b77da20-c717-11d0-a5be-00a0c91db73c";
// The four bytes after the log size in every private header of the Windows-made disks.
inline constexpr std::array<uint8_t, 4> kPrivheadTail = {0x09, 0xd9, 0x61, 0x02};

struct PrivheadFields {
    std::string diskGuid, groupGuid, groupName;
    uint64_t timestamp = 0;    // Windows file time
    uint64_t tocSequence = 1;  // the highest TOCBLOCK sequence of the disk
    int64_t dataStart = 0, dataSize = 0, configStart = 0;
    std::array<uint8_t, 4> tail = kPrivheadTail;
};
// A private header sector, its checksum set.
std::vector<uint8_t> BuildPrivhead(const PrivheadFields& f, uint32_t sectorSize);
// A TOCBLOCK sector of the 2008 R2 area (config at +17 for 1481 sectors, log at +1498 for 224).
std::vector<uint8_t> BuildTocblock(uint64_t sequence, uint32_t sectorSize);

// A simple volume the database gains: where its partition lies in the disk's data area.
struct AddedVolume {
    uint64_t start = 0, sectors = 0;
    uint8_t partitionType = 0x07;
    std::string name;  // given by AddDiskToDatabase ("Volume3")
};

// Adds to the group's database (in the group's form) a disk of GUID `diskGuid` and one simple
// volume for each of `volumes`: the disk record in the transaction after the committed sequence,
// the volumes' components and partitions in the next, the volumes in the one after (a disk joins
// before its volumes are made, a volume is made after its parts; in the 2003 R2 form the disk
// record follows its partitions), into blank slots; the database commits the last. Names follow the highest the group
// holds (DiskN, VolumeN, VolumeN-01, DiskN-0k) and are given to `volumes`. False with the reason.
bool AddDiskToDatabase(DatabaseEdit& edit, const GroupForm& form, const std::string& diskGuid,
                       std::vector<AddedVolume>& volumes, std::string* why);

// A new group's first disk as the model of its metadata area: the 2008 R2 area (BuildMetadataArea)
// with `privhead` and the group record alone at sequence 1. False with the reason.
bool NewGroupModel(const std::vector<uint8_t>& privhead, const std::string& groupName, const std::string& groupGuid,
                   uint32_t sectorSize, LdmMetadata* model, std::string* why);

// A disk's own fields in a private header.
struct DiskPlace {
    std::string diskGuid;
    uint64_t timestamp = 0;  // Windows file time
    int64_t dataStart = 0, dataSize = 0, configStart = 0;
};
// A member's private header made the header of a disk joining its group: every field the
// member's but the disk's own (its GUID, the time, its data area and metadata area's start), its
// checksum set.
std::vector<uint8_t> PrivheadForDisk(const std::vector<uint8_t>& member, const DiskPlace& place, uint32_t sectorSize);

// The metadata area of a disk laid out as `model`'s (a member's, or a new group's): every sector
// the model's (the TOCBLOCK copies of each generation, the blank slots), but its private header
// copies `privhead`, its database `database` and its KLOG ended at that database's sequence.
std::vector<uint8_t> AreaForDisk(const LdmMetadata& model, const std::vector<uint8_t>& privhead,
                                 const std::vector<uint8_t>& database);

// The whole metadata area of a new group's disk: private header copies, TOCBLOCK copies, the
// database region, the KLOG at the region's committed sequence.
std::vector<uint8_t> BuildMetadataArea(const std::vector<uint8_t>& privhead, uint64_t tocSequence,
                                       const std::vector<uint8_t>& region, uint32_t sectorSize);

}  // namespace ldm
