// The record of a change of a dynamic-disk group that writes several disks one after another
// (Convert to Basic, Repair RAID-5), beside one of its disks ("<image>.group-change", or
// "disk<N>.group-change" in the disks folder for a block device). It is written whole (a
// temporary file flushed and renamed into place) before the first database write and removed
// after the last write, and holds what the next start needs to finish the change by itself:
// each member's database before and after, and the converted disk's remaining steps.
//
// File (little-endian): "DWLDMGC1", u32 kind, text group GUID, u32 members, each a disk
// identity (u64 device, u64 inode, u64 bytes, u32 sector size, text disk GUID), u64 the
// database's start in its metadata area (sectors), u64 the old committed sequence, u32 the old
// database's bytes, 32 bytes its SHA-256, bytes the new database; u32 1 when a disk is
// converted, then its identity, its old sequence, bytes and hash, u32 boot patches each (u64
// sector, u32 hidden sectors), u32 table runs each (u64 sector, bytes), u32 partitions each (u64
// start, u64 count), u32 clears each (u64 byte offset, u64 length); u32 CRC-32 of all before it.
// Text and bytes are a u32 length and the bytes. Every length is bounded by the file's size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDiskFiles.h"

namespace ldm {

// A disk the record names: its size, sector size and the GUID its private header gives it, by
// which (with the state before or after the change) the next start knows it; and the file it
// was when the record was made (device and inode), which only chooses between two disks of the
// table holding the same state (a copy of the disks folder beside the original).
struct DiskIdentity {
    uint64_t device = 0, inode = 0, bytes = 0;
    uint32_t sectorSize = 512;
    std::string diskGuid;
};

using DatabaseHash = std::array<uint8_t, 32>;

// The SHA-256 of a database's bytes.
DatabaseHash HashDatabase(const uint8_t* bytes, size_t size);

// One member whose database the change rewrites.
struct MemberChange {
    DiskIdentity disk;
    int64_t databaseStart = 0;  // where the TOCBLOCK put the database before, sectors into the area
    uint64_t oldSequence = 0;
    uint32_t oldBytes = 0;
    DatabaseHash oldHash{};
    std::vector<uint8_t> database;  // the new one (VMDB and slots, whole sectors)
};

// The steps of Convert to Basic on the converted disk itself, each safe to make again.
struct ConvertedDiskSteps {
    DiskIdentity disk;
    uint64_t oldSequence = 0;  // its database, never written by the change
    uint32_t oldBytes = 0;
    DatabaseHash oldHash{};
    struct BootPatch {
        uint64_t sector = 0;  // an NTFS boot sector or its copy
        uint32_t hidden = 0;  // the hidden-sectors field it gets
    };
    std::vector<BootPatch> patches;
    struct Run {
        uint64_t sector = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Run> table;                                 // the basic table's sectors, in write order
    std::vector<std::pair<uint64_t, uint64_t>> partitions;  // the basic table's (start, count)
    std::vector<std::pair<uint64_t, uint64_t>> clears;      // byte offset, length: the metadata
};

struct GroupChange {
    enum Kind : uint32_t {
        kConvertToBasic = 1,
        kRepairRaid5 = 2,
        kDeleteVolume = 3,
        kCreateVolume = 4,
        kConvertToDynamic = 5
    };
    Kind kind = kRepairRaid5;
    std::string groupGuid;
    std::vector<MemberChange> members;  // in write order
    bool converts = false;
    ConvertedDiskSteps converted;  // when converts
};

// The most a record is read up to.
inline constexpr uint64_t kMaxGroupChangeBytes = 64ull << 20;

// Where the record beside disk `number` of the table lies (whether or not there is one); empty
// when the table does not list the disk.
std::string GroupChangeRecordPathOf(int number);

// The identity of the disk open as fd (its GUID left empty); false when fstat fails.
bool IdentityOfDisk(int fd, uint32_t sectorSize, DiskIdentity* identity);

// Writes a new record at path; false with the reason when anything lies there already (the
// record of an earlier change is answered first) or it cannot be written.
bool SaveGroupChange(const std::string& path, const GroupChange& change, std::string* why);

enum class GroupChangeLoad { Loaded, Missing, Link, NotRegular, TooLarge, Unreadable, Damaged };
// Reads the record at path, never through a link, only a regular file within the cap.
GroupChangeLoad LoadGroupChange(const std::string& path, GroupChange* change);
// Removes the record and flushes its folder; true when it is gone.
bool RemoveGroupChange(const std::string& path);

// The writers' side. False with the reason when disk `number` has a change of its group waiting
// beside it (the earlier change is finished or answered first).
bool NoChangeWaiting(int number, std::string* why);
// Opens each of `members` (disk number, its metadata as read) for writing, in order, and gives
// `change` its entry: the disk's identity, its database before and `database` after. False with
// the reason when a disk cannot be opened or read, or has a change waiting beside it.
bool PrepareMemberChanges(const std::vector<platform::DiskRecord>& disks,
                          const std::vector<std::pair<int, LdmMetadata>>& members, const std::vector<uint8_t>& database,
                          std::vector<std::unique_ptr<Fd>>* opened, GroupChange* change, std::string* why);
// A gate that asks `gate` and adds one to `written` for each write it lets through; it refers to
// both, which outlive it.
WriteGate CountingGate(const WriteGate& gate, int& written);
// Writes `database` onto each of `members` in order, through the disks PrepareMemberChanges
// opened, counting in `written` the writes `gate` lets through (CountingGate). Stopped or failed
// before any write counted in `written`, the record at `recordPath` goes; after one, it stays for
// the next start. False with the reason, which names the disk.
bool WriteMemberDatabases(const std::vector<std::pair<int, LdmMetadata>>& members,
                          const std::vector<std::unique_ptr<Fd>>& opened, const std::vector<uint8_t>& database,
                          const WriteGate& gate, int& written, const std::string& recordPath, std::string* why);

}  // namespace ldm
