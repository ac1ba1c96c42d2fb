// The group's members and its database edited for the volume writers (see LdmVolumeGroup.h).
#include "LdmVolumeGroup.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "LdmDiskFiles.h"

namespace ldm {

// Takes the first member found as the reference and compares every later one with it, so all
// members returned hold the same bytes. The reason comes back as text, and an empty string means
// success.
std::string GatherGroupMembers(const std::vector<platform::DiskRecord>& disks, const std::string& groupGuid,
                               std::vector<std::pair<int, LdmMetadata>>* members) {
    members->clear();
    for (const platform::DiskRecord& d : disks) {
        Fd fd(platform::OpenDiskImage(d, false));
        // A disk whose image cannot be opened is skipped without an error, unlike a dynamic disk
        // whose database cannot be read, which ends the search.
        if (fd.fd < 0) continue;
        LdmMetadata m;
        std::string why;
        if (!ReadLdmMetadata(fd.fd, d.sectorSize ? d.sectorSize : 512, &m, &why)) {
            // A dynamic disk whose database cannot be read may be of this group: writing
            // without it would leave it holding the old database.
            if (why == kNoLdmPartition) continue;
            return "disk " + std::to_string(d.number) + " is a dynamic disk whose database cannot be read (" + why +
                   "); it may belong to the volume's group";
        }
        // The GUID is text on both sides, so the comparison ignores case.
        if (::strcasecmp(m.groupGuid.c_str(), groupGuid.c_str()) != 0) continue;
        if (!members->empty()) {
            const LdmMetadata& first = members->front().second;
            // The sizes are compared before the bytes: memcmp takes the first member's length,
            // which is the right length for both only once UsedBytes() is known to be equal. A
            // differing slot size or first slot offset refuses the disk as well, even when the
            // contents agree.
            if (m.UsedBytes() != first.UsedBytes() || m.slotBytes != first.slotBytes ||
                m.firstSlotOffset != first.firstSlotOffset ||
                std::memcmp(m.Vmdb(), first.Vmdb(), first.UsedBytes()) != 0)
                return "disk " + std::to_string(d.number) + " of the group holds another version of its database";
        }
        // The metadata is moved into the list, so `m` must not be read after this line.
        members->emplace_back(d.number, std::move(m));
    }
    if (members->empty()) return "no disk of the disk table belongs to the volume's group";
    return std::string();
}

std::string BuildGroupDatabase(DatabaseEdit& edit, const std::vector<std::pair<int, LdmMetadata>>& members,
                               std::vector<uint8_t>* database) {
    std::string why;
    // The build comes first because the check below needs the finished database's size. On a
    // refusal `database` already holds the built bytes.
    if (!edit.Build(database, &why)) return why;
    for (const auto& [number, m] : members)
        if (!CanWriteDatabase(m, database->size(), &why))
            return "disk " + std::to_string(number) + " cannot take the changed database: " + why;
    return std::string();
}

bool WriteGroupDatabase(const std::vector<platform::DiskRecord>& disks, GroupChange::Kind kind,
                        const std::vector<std::pair<int, LdmMetadata>>& members, const std::vector<uint8_t>& database,
                        const WriteGate& gate, std::string* why) {
    if (members.empty()) {
        if (why) *why = "no disk of the group to write";
        return false;
    }
    GroupChange change;
    change.kind = kind;
    change.groupGuid = members.front().second.groupGuid;
    // These descriptors are opened while the changes are prepared and are then used for the
    // writes, so they must live until WriteMemberDatabases returns.
    std::vector<std::unique_ptr<Fd>> opened;
    std::string reason;
    if (!PrepareMemberChanges(disks, members, database, &opened, &change, &reason)) {
        if (why) *why = reason;
        return false;
    }
    // The record's path derives from the first member's disk number, so the order of `members`
    // decides where it lies.
    const std::string path = GroupChangeRecordPathOf(members.front().first);
    // The record has to be saved before the first member is written; if that fails, the function
    // returns with no database changed.
    if (!SaveGroupChange(path, change, &reason)) {
        if (why) *why = reason;
        return false;
    }
    int written = 0;
    if (!WriteMemberDatabases(members, opened, database, gate, written, path, &reason)) {
        if (why) *why = reason;
        return false;
    }
    // Reached only when every member was written. Removing the record earlier would leave nothing
    // to finish an interrupted change from.
    RemoveGroupChange(path);
    return true;
}

}  // namespace ldm
