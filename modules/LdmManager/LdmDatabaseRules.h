// The rules every LDM metadata area Windows writes keeps (read from the 2008 R2 disks of the
// fixtures), with the helpers a writer uses to keep them and one checker for all of them:
//  - the TOCBLOCK names two areas of the metadata area, "config" (the VMDB and its VBLK slots)
//    and "log" (the KLOG); each entry is an 8-byte name, 2 bytes of flags, the area's start and
//    size in sectors of the metadata area (64-bit big-endian each) and 8 bytes of area flags;
//  - the KLOG is the first sectors of the log area, each "KLOG", a 64-bit value at 0x04, at 0x10
//    the number of KLOG sectors (32-bit big-endian) and at 0x14 the sector's index; the first
//    sector holds at 0x0C the value 4 and from 0x19 entries of 24 bytes whose 64-bit big-endian
//    field at +8 is a committed sequence (zero in an unused entry);
//  - the KLOG's last entry holding a sequence holds the VMDB's committed sequence (0x75), which
//    equals its pending sequence (0x7D) and the highest commit id among the records (volumes,
//    components, partitions, and the transaction sequence that ends each disk record); a
//    volume's commit id is at least each of its components' and partitions';
//  - every PRIVHEAD and TOCBLOCK copy has its checksum (HeaderChecksum) at byte 8; every PRIVHEAD
//    copy equals the primary, the TOCBLOCK copies agree;
//  - the config and log areas are byte-identical on every disk of the group.
// The fixtures' sequences are below 256: the byte order of the KLOG's sequence beyond its low
// byte is taken as every other field of the metadata has it (big-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LdmDatabase.h"

namespace ldm {

// One area the TOCBLOCK names.
struct TocArea {
    std::string name;  // "config" or "log"
    int64_t start = 0, sectors = 0;
};
// The areas a TOCBLOCK sector names, in its order.
std::vector<TocArea> TocAreas(const uint8_t* toc);
// Points the area `name` of a TOCBLOCK sector at `start` (`sectors` long when not negative) and
// sets its checksum; false when it names no such area.
bool PointTocArea(uint8_t* toc, uint32_t sectorSize, const std::string& name, int64_t start, int64_t sectors = -1);

// The KLOG: its fixed places.
inline constexpr size_t kKlogFirstEntry = 0x19;
inline constexpr size_t kKlogEntryBytes = 24;
inline constexpr size_t kKlogSequenceAt = 8;  // in an entry

// How many sectors the KLOG at the start of `log` (logBytes long) fills: its first sector's count,
// bounded by the area; 0 when the area does not start with a KLOG.
uint32_t KlogSectors(const uint8_t* log, size_t logBytes, uint32_t sectorSize);
// The sequences of the KLOG's entries in its first sector, in order (zero for an unused entry).
std::vector<uint64_t> KlogSequences(const uint8_t* klog, uint32_t sectorSize);
// The sequence of the KLOG's last entry that holds one; 0 when none does.
uint64_t KlogLastSequence(const uint8_t* klog, uint32_t sectorSize);
// Makes the KLOG end at `sequence`: every entry that holds a sequence holds `sequence`; when none
// holds one, the first two do (as Windows leaves a group it made). The same call twice gives
// the same bytes.
void EndKlogAt(uint8_t* klog, uint32_t sectorSize, uint64_t sequence);
// The KLOG of a new group ending at `sequence`: two sectors as the 2008 R2 disks hold them.
std::vector<uint8_t> NewKlog(uint32_t sectorSize, uint64_t sequence);

// The VMDB's committed sequence in a database's bytes (the VMDB sector and its slots).
uint64_t CommittedSequenceOf(const std::vector<uint8_t>& database);
// Sets the VMDB's committed and pending sequences.
void SetCommittedSequence(std::vector<uint8_t>& database, uint64_t sequence);
// The highest commit id among the records of a database's bytes; false with the reason when
// its records cannot be read.
bool HighestCommitId(const std::vector<uint8_t>& database, uint32_t sectorSize, uint64_t* highest,
                     std::string* why = nullptr);
// Sets the VMDB's committed (and pending) sequence to the highest commit id of its records.
bool CommitToHighestRecord(std::vector<uint8_t>& database, uint32_t sectorSize, std::string* why = nullptr);

// A change that only takes records away leaves none holding its sequence: the disk records of
// the group left (each ends with its transaction sequence) take it, as the records the change
// touches. False with the reason when a disk record cannot be changed.
bool CarrySequenceOnDiskRecords(std::vector<uint8_t>& database, uint64_t sequence, std::string* why = nullptr);

// Sets the checksum of a PRIVHEAD or TOCBLOCK sector (HeaderChecksum, big-endian at byte 8).
void SetHeaderChecksum(uint8_t* sector, uint32_t sectorSize);

// Every rule one disk's metadata (as ReadLdmMetadata gives it) breaks, in words; empty when it
// keeps them all. The PRIVHEAD copies are those of the metadata area (an MBR disk's primary lies
// before it, a GPT disk's is its last sector).
std::vector<std::string> CheckMetadataRules(const LdmMetadata& disk);
// The same for a group: each member's rules, and the config and log areas equal on all.
std::vector<std::string> CheckGroupRules(const std::vector<LdmMetadata>& members);

}  // namespace ldm
