// The group's members and its database edited for the volume writers (see LdmVolumeGroup.h).
#include "LdmVolumeGroup.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "LdmDiskFiles.h"

namespace ldm {

namespace {
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
}  // namespace

std::string GatherGroupMembers(const std::vector<platform::DiskRecord>& disks, const std::string& groupGuid,
                               std::vector<std::pair<int, LdmMetadata>>* members) {
    members->clear();
    for (const platform::DiskRecord& d : disks) {
        Fd fd(platform::OpenDiskImage(d, false));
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
        if (::strcasecmp(m.groupGuid.c_str(), groupGuid.c_str()) != 0) continue;
        if (!members->empty()) {
            const LdmMetadata& first = members->front().second;
            if (m.UsedBytes() != first.UsedBytes() || m.slotBytes != first.slotBytes ||
                m.firstSlotOffset != first.firstSlotOffset ||
                std::memcmp(m.Vmdb(), first.Vmdb(), first.UsedBytes()) != 0)
                return "disk " + std::to_string(d.number) + " of the group holds another version of its database";
        }
        members->emplace_back(d.number, std::move(m));
    }
    if (members->empty()) return "no disk of the disk table belongs to the volume's group";
    return std::string();
}

std::vector<uint8_t> DatabaseBytes(const LdmMetadata& m, uint32_t moreSlots) {
    std::vector<uint8_t> bytes(m.Vmdb(), m.Vmdb() + m.UsedBytes());
    if (moreSlots == 0) return bytes;
    uint32_t last = 0;
    for (const VblkRecord& r : m.records)
        for (uint32_t s : r.entries) last = std::max(last, s + 1);
    size_t need = m.firstSlotOffset + size_t(last + moreSlots) * m.slotBytes;
    need = (need + m.sectorSize - 1) / m.sectorSize * m.sectorSize;
    if (need > bytes.size()) {
        // Slots past the records as the metadata area holds them (blank VBLKs or zeros).
        const size_t room = m.config.size() - size_t(m.databaseStart) * m.sectorSize;
        const size_t take = std::min(need, room);
        bytes.assign(m.Vmdb(), m.Vmdb() + take);
        bytes.resize(need, 0);
    }
    return bytes;
}

void SetDatabaseSequence(std::vector<uint8_t>& database, uint64_t sequence) {
    PutBe64(database.data() + 0x75, sequence);
    PutBe64(database.data() + 0x7D, sequence);
}

void AddToDatabaseCounts(std::vector<uint8_t>& database, int volumes, int components, int partitions) {
    for (size_t at : {size_t(0x85), size_t(0xA1)}) {
        uint8_t* p = database.data() + at;
        PutBe32(p, uint32_t(int64_t(Be32(p)) + volumes));
        PutBe32(p + 4, uint32_t(int64_t(Be32(p + 4)) + components));
        PutBe32(p + 8, uint32_t(int64_t(Be32(p + 8)) + partitions));
    }
}

bool SetDiskRecordCommit(std::vector<uint8_t>& database, const LdmMetadata& m, const VblkRecord& disk,
                         uint64_t commit) {
    if (disk.type != 4 || disk.entries.size() != 1) return false;
    uint8_t* data = SlotOf(database, m, disk.entries[0]) + 16;
    const uint32_t size = Be32(data + 4);
    if (size < 8 || size > m.slotBytes - 16 - 8) return false;
    PutBe64(data + 8 + size - 8, commit);
    return true;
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
    std::vector<std::unique_ptr<Fd>> opened;
    std::string reason;
    if (!PrepareMemberChanges(disks, members, database, &opened, &change, &reason)) {
        if (why) *why = reason;
        return false;
    }
    const std::string path = GroupChangeRecordPathOf(members.front().first);
    if (!SaveGroupChange(path, change, &reason)) {
        if (why) *why = reason;
        return false;
    }
    int written = 0;
    if (!WriteMemberDatabases(members, opened, database, gate, written, path, &reason)) {
        if (why) *why = reason;
        return false;
    }
    RemoveGroupChange(path);
    return true;
}

}  // namespace ldm
