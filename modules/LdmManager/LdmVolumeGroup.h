// What the writers of a group's database share: the group's disks of the table with the one
// database they hold, the changed database built and known to fit every member before anything
// is written, and the write of the new database onto every member through the record of a group
// change (LdmGroupChangeRecord.h), so that a stop between two disks is finished at the next start.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDatabaseEdit.h"
#include "LdmGroupChangeRecord.h"
#include "platform/DiskTable.h"

namespace ldm {

// Every disk of `disks` whose database belongs to group `groupGuid`, each holding the same
// database byte for byte, in table order. Empty when they can be used, otherwise why not: a
// disk of the group holds another version, a dynamic disk's database cannot be read (it may
// be of this group), or no disk of the table is of the group.
std::string GatherGroupMembers(const std::vector<platform::DiskRecord>& disks, const std::string& groupGuid,
                               std::vector<std::pair<int, LdmMetadata>>* members);

// The database `edit` builds (DatabaseEdit::Build), with the time it is written, checked to fit
// every member's metadata area with room for the copies a write makes (CanWriteDatabase). Empty
// when it does, otherwise why not, naming the disk; nothing is written either way.
std::string BuildGroupDatabase(DatabaseEdit& edit, const std::vector<std::pair<int, LdmMetadata>>& members,
                               std::vector<uint8_t>* database);

// Writes `database` onto every one of `members` (see WriteMemberDatabases), with the record of
// a group change of `kind` beside the first of them while it runs. Stopped or failed before
// any write, nothing is left behind; after one, the record stays for the next start. False with
// the reason.
bool WriteGroupDatabase(const std::vector<platform::DiskRecord>& disks, GroupChange::Kind kind,
                        const std::vector<std::pair<int, LdmMetadata>>& members, const std::vector<uint8_t>& database,
                        const WriteGate& gate, std::string* why);

}  // namespace ldm
