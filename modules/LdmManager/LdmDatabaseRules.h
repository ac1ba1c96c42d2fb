// The rules every LDM metadata area Windows writes keeps (read from the Windows Server 2008 R2 and
// 2003 R2 disks of the fixtures), with the helpers a writer uses to keep them and one checker for
// all of them:
//  - the TOCBLOCK names two areas of the metadata area, "config" (the VMDB and its VBLK slots)
//    and "log" (the KLOG); each entry is an 8-byte name, 2 bytes of flags, the area's start and
//    size in sectors of the metadata area (64-bit big-endian each) and 8 bytes of area flags;
//  - the KLOG is the first sectors of the log area, each "KLOG", at 0x10 the number of KLOG
//    sectors (32-bit big-endian) and at 0x14 the sector's index; the first sector holds from 0x19
//    entries of 24 bytes, each a range of transactions whose 64-bit big-endian field at +8 is the
//    last committed sequence of the range (zero in an unused entry; 2008 R2 leaves every used
//    entry at the committed sequence, 2003 R2 keeps a ring of ranges);
//  - the newest KLOG entry (the highest sequence an entry ends at) holds the VMDB's committed
//    sequence (0x75), which equals its pending sequence (0x7D) and the highest commit id among
//    the records (volumes, components, partitions, and the transaction sequence that ends each
//    disk record); a volume's commit id is at least each of its components' and partitions';
//    a disk record's sequence is below the commit id of the newest volume on the disk, in the
//    group's form (LdmGroupForm.h): a 2008 R2 disk's below every volume on it (it joined before
//    they were made), a 2003 R2 disk's at least every partition's on it (it follows them);
//  - records of one kind are in one form (LdmGroupForm.h): every partition record carries the
//    same flags besides its column's, every volume keeps a previous transaction or none does;
//  - every PRIVHEAD and TOCBLOCK copy has its checksum (HeaderChecksum) at byte 8; every PRIVHEAD
//    copy equals the primary; every TOCBLOCK copy names the areas the one at sector 2 names, and
//    copies of one generation (the sequence at 0x0C) are byte for byte the same (2008 R2 keeps
//    one generation at +2 and +2045, 2003 R2 two, at +1 and +2046 and at +2 and +2045);
//  - the config and log areas are byte-identical on every disk of the group.
// The fixtures' KLOG sequences are big-endian as every other field of the metadata.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDatabaseEdit.h"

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
// The sequence of the KLOG's newest entry: the highest any entry ends at; 0 when none holds one.
uint64_t KlogNewestSequence(const uint8_t* klog, uint32_t sectorSize);
// Makes the KLOG end at `sequence`: the newest entries (those at the highest sequence) end at
// `sequence`; when none holds one, the first two do (as Windows leaves a group it made). The same
// call twice gives the same bytes.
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

// Moves a change's edit on to `sequence`, which becomes the committed sequence. Records the change
// rewrote or added carry their own commit ids; where no record left in the database holds
// `sequence` (a change that only takes records away), those it touched take it: the volumes left
// on `touchedDisks` (the disks whose layout changed) and each of those disks left holding no
// volume; when the change leaves none of them, every volume of the group, and with no volume, every
// disk. A volume's record keeps its other bytes; a disk record stays below its volumes.
void CarryChangeSequence(DatabaseEdit& edit, const std::set<uint32_t>& touchedDisks, uint64_t sequence);
// Gives record `r` of the edit the commit id `commit` (its other bytes as the edit has them).
void SetRecordCommit(DatabaseEdit& edit, const VblkRecord& r, uint64_t commit);

// Sets the checksum of a PRIVHEAD or TOCBLOCK sector (HeaderChecksum, big-endian at byte 8).
void SetHeaderChecksum(uint8_t* sector, uint32_t sectorSize);

// Every rule one disk's metadata (as ReadLdmMetadata gives it) breaks, in words; empty when it
// keeps them all. The PRIVHEAD copies are those of the metadata area (an MBR disk's primary lies
// before it, a GPT disk's is its last sector).
std::vector<std::string> CheckMetadataRules(const LdmMetadata& disk);
// The same for a group: each member's rules, and the config and log areas equal on all.
std::vector<std::string> CheckGroupRules(const std::vector<LdmMetadata>& members);

}  // namespace ldm
