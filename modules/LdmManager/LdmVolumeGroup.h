// What Create Volume and Delete Volume share: the group's disks of the table with the one
// database they hold, the database's records edited in place (slots blanked, counts and
// sequence moved on), and the write of the new database onto every member through the record
// of a group change (LdmGroupChangeRecord.h), so that a stop between two disks is finished at
// the next start.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmGroupChangeRecord.h"
#include "platform/DiskTable.h"

namespace ldm {

// Every disk of `disks` whose database belongs to group `groupGuid`, each holding the same
// database byte for byte, in table order. Empty when they can be used, otherwise why not: a
// disk of the group holds another version, a dynamic disk's database cannot be read (it may
// be of this group), or no disk of the table is of the group.
std::string GatherGroupMembers(const std::vector<platform::DiskRecord>& disks, const std::string& groupGuid,
                               std::vector<std::pair<int, LdmMetadata>>* members);

// The database's bytes of `m` (the VMDB and its slots, UsedBytes long), made `slots` slots
// longer when asked (the added slots blank).
std::vector<uint8_t> DatabaseBytes(const LdmMetadata& m, uint32_t moreSlots = 0);

// The bytes of slot `index` of a database held as bytes.
inline uint8_t* SlotOf(std::vector<uint8_t>& database, const LdmMetadata& m, uint32_t index) {
    return database.data() + m.firstSlotOffset + size_t(index) * m.slotBytes;
}

// Sets the VMDB's committed and pending sequence.
void SetDatabaseSequence(std::vector<uint8_t>& database, uint64_t sequence);

// Adds `volumes`, `components` and `partitions` (each may be negative) to the VMDB's counts
// of records (both copies of them).
void AddToDatabaseCounts(std::vector<uint8_t>& database, int volumes, int components, int partitions);

// Sets the transaction number a disk record ends with (the commit that last changed the disk's
// layout). False when the record is not a single slot.
bool SetDiskRecordCommit(std::vector<uint8_t>& database, const LdmMetadata& m, const VblkRecord& disk, uint64_t commit);

// Writes `database` onto every one of `members` (see WriteMemberDatabases), with the record of
// a group change of `kind` beside the first of them while it runs. Stopped or failed before
// any write, nothing is left behind; after one, the record stays for the next start. False with
// the reason.
bool WriteGroupDatabase(const std::vector<platform::DiskRecord>& disks, GroupChange::Kind kind,
                        const std::vector<std::pair<int, LdmMetadata>>& members, const std::vector<uint8_t>& database,
                        const WriteGate& gate, std::string* why);

}  // namespace ldm
