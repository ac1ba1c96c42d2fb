// The metadata area of a disk that becomes dynamic, laid out as Windows Server 2008 R2 lays it
// out: 2048 sectors holding the TOCBLOCK (at +2 and +2045), the database (VMDB at +17 and its
// slots), the KLOG (at +1498) and copies of the private header (at +1856 and +2047); and the
// group's database with a disk and its simple volumes added, or a new group's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "LdmDatabase.h"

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
// The KLOG's sectors (kLogSectors): its two entries end at the committed sequence.
std::vector<uint8_t> BuildKlog(uint64_t committed, uint32_t sectorSize);

// A simple volume the database gains: where its partition lies in the disk's data area.
struct AddedVolume {
    uint64_t start = 0, sectors = 0;
    uint8_t partitionType = 0x07;
    std::string name;  // given by AddDiskToDatabase ("Volume3")
};

// `region` (a database region: VMDB and every slot, kDatabaseSectors long) with a disk of GUID
// `diskGuid` and one simple volume for each of `volumes` added in one transaction (the
// committed sequence plus one: the commit id of every new record, the disk record's sequence
// and the VMDB's committed and pending sequence), into blank slots. Names follow the highest
// the group holds (DiskN, VolumeN, VolumeN-01, DiskN-0k) and are given to `volumes`. False with
// the reason when the VMDB is not the 2008 R2 form or the slots run out.
bool AddDiskToDatabase(std::vector<uint8_t>& region, uint32_t sectorSize, const std::string& diskGuid,
                       std::vector<AddedVolume>& volumes, std::string* why);
// A new group's database region: the group record (name and GUID) alone at sequence 1.
std::vector<uint8_t> NewGroupRegion(const std::string& groupName, const std::string& groupGuid, uint32_t sectorSize);
// The committed sequence of a database region.
uint64_t RegionSequence(const std::vector<uint8_t>& region);
// The bytes of `region` up to its last used slot, whole sectors (what WriteDatabase writes).
std::vector<uint8_t> UsedPartOfRegion(const std::vector<uint8_t>& region, uint32_t sectorSize);

// The whole metadata area of a disk: private header copies, TOCBLOCK copies, the database
// region, the KLOG at the region's committed sequence.
std::vector<uint8_t> BuildMetadataArea(const std::vector<uint8_t>& privhead, uint64_t tocSequence,
                                       const std::vector<uint8_t>& region, uint32_t sectorSize);

}  // namespace ldm
