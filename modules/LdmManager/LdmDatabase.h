// A dynamic disk's LDM metadata as bytes: its private header, the TOCBLOCK that points at the
// database, and the database (VMDB and VBLK records) with the records parsed far enough to
// follow disks, partitions, components and volumes. Edits are made on the bytes; the writer
// puts a changed database on a disk so that at every write the disk reads as before or after.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ldm {

// The byte sum of a PRIVHEAD or TOCBLOCK sector with its checksum field (bytes 8-11) as zero.
uint32_t HeaderChecksum(const uint8_t* sector, uint32_t sectorSize);

// One record of the database: the VBLK entries it fills and what it says.
struct VblkRecord {
    std::vector<uint32_t> entries;  // its slots, in entry order
    uint32_t number = 0;            // the record number its entries carry
    std::vector<uint8_t> bytes;     // the record whole: its 8-byte header, then its data
    uint8_t type = 0;               // 1 volume, 2 component, 3 partition, 4 disk, 5 group
    uint8_t revision = 0;
    uint8_t flags = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t parent = 0;        // a component's volume, a partition's component
    uint32_t diskId = 0;        // a partition's disk
    uint32_t children = 0;      // a volume's components, a component's partitions
    uint64_t start = 0;         // a partition's start in the disk's data area (sectors)
    uint64_t size = 0;          // a partition's or a volume's size (sectors)
    uint8_t partitionType = 0;  // a volume's
    uint8_t volumeNumber = 0;   // a volume's number in its group (1, 2, ... as the group made them)
    uint8_t componentType = 0;  // a component's: 1 striped, 2 spanned, 3 RAID
    std::string guid;           // a disk's, as text
    // The record's commit id: a volume's, component's or partition's, the transaction sequence
    // that ends a disk record; 0 for the group.
    uint64_t commit = 0;
    // A volume's 64-bit value after its commit id (0 on the 2008 R2 disks, the transaction before
    // the commit on the 2003 R2 ones).
    uint64_t afterCommit = 0;
    // Where a volume's child count (a variable-length integer) lies and where any record's commit
    // id lies, in its data (after the 8-byte header); 0 where there is none.
    size_t childrenAt = 0, childrenLength = 0, commitAt = 0;
    // The record's data (after its header).
    const uint8_t* Data() const { return bytes.data() + 8; }
    size_t DataSize() const { return bytes.size() - 8; }
};

struct LdmMetadata {
    uint32_t sectorSize = 512;
    int64_t privheadSector = 0;  // the header readers take (sector 6 on MBR, the metadata partition's last on GPT)
    std::vector<uint8_t> privhead;
    std::string diskGuid, groupGuid;
    int64_t dataStart = 0, dataSize = 0;         // sectors
    int64_t configStart = 0, configSectors = 0;  // the metadata area, sectors
    std::vector<uint8_t> config;                 // the whole metadata area
    // From the TOCBLOCK two sectors into the area: the database's start, sectors into the area.
    int64_t databaseStart = 0;
    // From the same TOCBLOCK: the log area (the KLOG), sectors into the metadata area.
    int64_t logStart = 0, logSectors = 0;
    uint32_t slotBytes = 0, firstSlotOffset = 0, slotCount = 0;
    std::vector<VblkRecord> records;

    const uint8_t* Toc() const { return config.data() + 2 * sectorSize; }
    const uint8_t* Vmdb() const { return config.data() + databaseStart * sectorSize; }
    uint64_t CommittedSequence() const;
    // The bytes of slot `index` of the database.
    const uint8_t* Slot(uint32_t index) const { return Vmdb() + firstSlotOffset + size_t(index) * slotBytes; }
    // The database's bytes up to the end of its last record (VMDB and VBLK slots), whole sectors.
    size_t UsedBytes() const;
    const VblkRecord* Find(uint8_t type, uint32_t id) const;
    // The log area's bytes (the KLOG at its start), empty when the TOCBLOCK names none.
    const uint8_t* Log() const { return logSectors > 0 ? config.data() + logStart * sectorSize : nullptr; }
    size_t LogBytes() const { return size_t(logSectors) * sectorSize; }
    // The KLOG's sectors (LdmDatabaseRules.h), 0 when the log area holds none.
    uint32_t KlogSectorCount() const;
};

// The records of a database's bytes (the VMDB sector and the VBLK slots after it, `bytes` long),
// with the slot layout the VMDB gives; false with the reason when they cannot be read.
bool ParseDatabaseRecords(const uint8_t* vmdb, size_t bytes, std::vector<VblkRecord>* records, std::string* why);

// The reason ReadLdmMetadata gives for a disk that is no dynamic disk at all.
inline constexpr const char* kNoLdmPartition = "the disk's table holds no LDM partition";

// Reads the metadata of a disk whose table holds LDM partitions; false with the reason when the
// disk has none (kNoLdmPartition), or when what is there is not sound (checksums, bounds,
// counts, references).
bool ReadLdmMetadata(int fd, uint32_t sectorSize, LdmMetadata* out, std::string* why);

// Reads the private header's fields and the metadata area of `m` (its sectorSize, privhead and
// config filled, config whole sectors) as ReadLdmMetadata does; false with the reason.
bool ParseMetadataArea(LdmMetadata* m, std::string* why);

// Called before every write a writer makes; a false answer stops it there (the writes made stay).
using WriteGate = std::function<bool()>;

// Where a database write puts the database's copy when it fits there: the first sector after
// the TOCBLOCKs.
inline constexpr int64_t kDatabaseCopyStart = 3;

// The disk's KLOG sectors as they are to be beside `database`: ending at its committed sequence.
std::vector<uint8_t> KlogFor(const LdmMetadata& disk, const std::vector<uint8_t>& database);

// Where a write of a database `bytes` long onto `disk`, whose database lies at `databaseStart`
// outside writes, puts its copies (sectors into the metadata area): the KLOG's right after the
// KLOG in the log area; the database's after the TOCBLOCKs and before the database when it fits
// there (kDatabaseCopyStart), else in the log area after the KLOG's copy, else nowhere (-1); and
// the config area's size the TOCBLOCK names while it points at the copy.
struct CopyPlaces {
    int64_t database = -1, klog = 0, klogSectors = 0, configSectors = 0;
};
CopyPlaces CopyPlacesFor(const LdmMetadata& disk, size_t bytes, int64_t databaseStart);

// Whether a database `bytes` long can be written onto `disk` (WriteDatabase): whole sectors that
// fit its place, and free sectors for the copies. False with the reason; nothing is written.
bool CanWriteDatabase(const LdmMetadata& disk, size_t bytes, std::string* why);

// Writes `database` (the VMDB sector and the VBLK slots after it, as UsedBytes long) in place of the
// disk's database, and the KLOG ended at its committed sequence (KlogFor) in place of the disk's:
// first the KLOG's copy and the database's (CopyPlacesFor), then the TOCBLOCK at sector 2 (the
// one readers take) pointed at those copies, then the database's own place, then the KLOG's, then
// that TOCBLOCK as it was, then the copies cleared (eight writes; five and no KLOG's when the
// TOCBLOCK names no log area holding one). The group's other TOCBLOCK copies are not written. A
// reader finds the old database and KLOG or the new ones after any of these writes. False with the
// reason (nothing written when CanWriteDatabase refuses).
bool WriteDatabase(int fd, const LdmMetadata& disk, const std::vector<uint8_t>& database, const WriteGate& gate,
                   std::string* why);

// Where a write of `database` (WriteDatabase) left a disk.
struct DatabaseWriteState {
    enum { kOld, kNew, kOther } state = kOther;
    bool tocAtCopy = false;     // the TOCBLOCK points at the copies, which hold the new database
    bool copyHoldsNew = false;  // the copies' sectors hold the new database (and KLOG)
    std::string why;            // kOther: what the disk holds instead
};
// Whether a disk read as `disk` reads the database it held before a write (its own place).
using OldDatabaseCheck = std::function<bool(const LdmMetadata& disk)>;
// Judges a disk read as `disk` against a write of `database` onto it, whose database lay at
// `databaseStart` before.
DatabaseWriteState LookAtDatabaseWrite(const LdmMetadata& disk, const std::vector<uint8_t>& database,
                                       int64_t databaseStart, const OldDatabaseCheck& isOld);
// Brings the disk open as fd, when LookAtDatabaseWrite finds it old or new, to the new database
// and KLOG with its copies cleared, reading old or new after every write. False with the reason.
bool CompleteDatabaseWrite(int fd, uint32_t sectorSize, const std::vector<uint8_t>& database, int64_t databaseStart,
                           const OldDatabaseCheck& isOld, std::string* why);

}  // namespace ldm
