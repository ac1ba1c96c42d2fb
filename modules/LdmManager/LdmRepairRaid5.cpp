#include "LdmRepairRaid5.h"

#include "LdmDatabaseRules.h"

#include "LdmDiskFiles.h"
#include "LdmGroupChangeRecord.h"
#include "LdmGroupForm.h"
#include "LdmVolumeGroup.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ldm {

namespace {

constexpr uint32_t kRaid5 = 6;
// The column is regenerated and written 4 MiB at a time (64 rows of 64 KiB chunks).
constexpr int64_t kWriteBytes = 4 << 20;

// `into` ^= `from` over `n` bytes, eight at a time.
void XorInto(uint8_t* into, const uint8_t* from, size_t n) {
    size_t b = 0;
    for (; b + 8 <= n; b += 8) {
        uint64_t x, y;
        std::memcpy(&x, into + b, 8);
        std::memcpy(&y, from + b, 8);
        x ^= y;
        std::memcpy(into + b, &x, 8);
    }
    for (; b < n; ++b) into[b] ^= from[b];
}

void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

std::string Mib(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1 << 20));
    return text;
}

bool SameGuid(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The database's record of a disk of the table.
const VblkRecord* DiskRecordOf(const LdmMetadata& m, const LdmMetadata& disk) {
    for (const VblkRecord& r : m.records)
        if (r.type == 4 && SameGuid(r.guid, disk.diskGuid)) return &r;
    return nullptr;
}

// What the repair works from: the volume, its absent member, and the group's disks of the table.
struct Group {
    ReadVolume volume;
    size_t column = 0;
    std::vector<std::pair<int, LdmMetadata>> members;  // in table order; their databases are one
    const VblkRecord* partition = nullptr;             // the absent member's record, in members[0]
    const VblkRecord* component = nullptr;
    const LdmMetadata& Database() const { return members.front().second; }
};

std::string Gather(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid, Group* g) {
    const LdmScan scan = ReadDynamicDisks(disks);
    const ReadVolume* found = nullptr;
    for (const ReadVolume& v : scan.volumes)
        if (SameGuid(v.guid, volumeGuid)) found = &v;
    if (!found) return "the volume is not on the disks of the disk table";
    g->volume = *found;
    const ReadVolume& v = g->volume;
    if (v.type != kRaid5) return v.name + " is not a RAID-5 volume";
    const size_t members = v.extents.size();
    if (members < 3 || v.chunk <= 0) return v.name + "'s layout read from the database is not sound";
    size_t absent = 0;
    for (size_t i = 0; i < members; ++i)
        if (v.extents[i].diskNumber < 0) {
            ++absent;
            g->column = i;
        }
    if (absent == 0) return "every member of " + v.name + " is present; there is nothing to repair";
    if (absent > 1)
        return v.name + " lacks " + std::to_string(absent) +
               " of its members; a RAID-5 volume rebuilds one member only, from all the others";
    for (const ReadExtent& e : v.extents)
        if (e.length != v.extents[0].length || e.length <= 0)
            return v.name + "'s members differ in size; its layout is not sound";

    // The group's disks of the table, each with the same database.
    for (int number : scan.dynamicDisks) {
        const platform::DiskRecord* record = RecordOf(disks, number);
        Fd fd(record ? platform::OpenDiskImage(*record, false) : -1);
        LdmMetadata m;
        if (fd.fd < 0 || !ReadLdmMetadata(fd.fd, record->sectorSize ? record->sectorSize : 512, &m, nullptr) ||
            !SameGuid(m.groupGuid, v.group))
            continue;
        if (!g->members.empty()) {
            const LdmMetadata& first = g->members.front().second;
            if (m.UsedBytes() != first.UsedBytes() || std::memcmp(m.Vmdb(), first.Vmdb(), first.UsedBytes()) != 0)
                return "disk " + std::to_string(number) + " of the group holds another version of its database";
        }
        g->members.emplace_back(number, std::move(m));
    }
    if (g->members.empty()) return "the group's database cannot be read";
    const LdmMetadata& m = g->Database();

    // The absent member's partition record, and that its disk really is none of the table's.
    const VblkRecord* volume = nullptr;
    for (const VblkRecord& r : m.records)
        if (r.type == 1 && r.name == v.name) volume = &r;
    for (const VblkRecord& r : m.records)
        if (volume && r.type == 2 && r.parent == volume->id) g->component = &r;
    for (const VblkRecord& r : m.records)
        if (g->component && r.type == 3 && r.parent == g->component->id && r.name == v.extents[g->column].name)
            g->partition = &r;
    if (!g->partition) return v.name + "'s absent member is not in the group's database";
    if (const VblkRecord* disk = m.Find(4, g->partition->diskId))
        for (const auto& member : g->members)
            if (SameGuid(disk->guid, member.second.diskGuid))
                return v.name + "'s member " + g->partition->name + " lies on disk " + std::to_string(member.first) +
                       ", which is in the disk table";
    return std::string();
}

// The free runs of disk `disk`'s data area (sectors into it) in the group's database.
std::vector<std::pair<int64_t, int64_t>> FreeRuns(const LdmMetadata& m, const LdmMetadata& disk, uint32_t diskId) {
    std::vector<std::pair<int64_t, int64_t>> used;
    for (const VblkRecord& r : m.records)
        if (r.type == 3 && r.diskId == diskId) used.emplace_back(int64_t(r.start), int64_t(r.start + r.size));
    std::sort(used.begin(), used.end());
    std::vector<std::pair<int64_t, int64_t>> free;
    int64_t at = 0;
    for (const auto& [start, end] : used) {
        if (start > at) free.emplace_back(at, std::min(start, disk.dataSize) - at);
        at = std::max(at, end);
    }
    if (at < disk.dataSize) free.emplace_back(at, disk.dataSize - at);
    free.erase(std::remove_if(free.begin(), free.end(), [](const auto& run) { return run.second <= 0; }), free.end());
    return free;
}

// Whether disk `number` holds a member of the volume, by the database.
bool HoldsMember(const Group& g, const LdmMetadata& disk) {
    const LdmMetadata& m = g.Database();
    const VblkRecord* self = DiskRecordOf(m, disk);
    if (!self) return false;
    for (const VblkRecord& r : m.records)
        if (r.type == 3 && r.parent == g.component->id && r.diskId == self->id) return true;
    return false;
}

// A variable-length integer as the database writes one: its byte count, then big-endian bytes.
std::vector<uint8_t> VarInt(uint64_t value) {
    std::vector<uint8_t> bytes;
    do {
        bytes.insert(bytes.begin(), uint8_t(value));
        value >>= 8;
    } while (value);
    bytes.insert(bytes.begin(), uint8_t(bytes.size()));
    return bytes;
}

// Rewrites a partition record's data (after its 8-byte header) with a new name, commit id,
// start and disk, keeping every other byte. False when the record cannot be walked.
bool MovePartitionRecord(const uint8_t* data, size_t size, const std::string& name, uint64_t commit, uint64_t start,
                         uint32_t diskId, std::vector<uint8_t>* out) {
    size_t at = 0;
    const auto varField = [&](size_t* begin, size_t* end) {
        if (at >= size || at + 1 + data[at] > size) return false;
        *begin = at;
        at += 1 + data[at];
        *end = at;
        return true;
    };
    size_t idB, idE, nameB, nameE, sizeB, sizeE, parentB, parentE, diskB, diskE;
    if (!varField(&idB, &idE) || !varField(&nameB, &nameE)) return false;
    const size_t zeros = at;  // 4 zero bytes, then the commit id, start and offset in the volume
    if (at + 4 + 8 + 8 + 8 > size) return false;
    at += 28;
    if (!varField(&sizeB, &sizeE) || !varField(&parentB, &parentE) || !varField(&diskB, &diskE) || name.size() > 255)
        return false;
    std::vector<uint8_t>& r = *out;
    r.assign(data + idB, data + idE);
    r.push_back(uint8_t(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), data + zeros, data + zeros + 4);
    uint8_t fixed[16];
    PutBe64(fixed, commit);
    PutBe64(fixed + 8, start);
    r.insert(r.end(), fixed, fixed + 16);
    r.insert(r.end(), data + zeros + 20, data + zeros + 28);  // the offset in the volume
    r.insert(r.end(), data + sizeB, data + parentE);          // size and parent
    const std::vector<uint8_t> disk = VarInt(diskId);
    r.insert(r.end(), disk.begin(), disk.end());
    r.insert(r.end(), data + diskE, data + size);  // the column index and what follows
    return true;
}

}  // namespace

std::vector<FreePlace> RepairRaid5Places(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid,
                                         std::string* why) {
    Group g;
    const std::string refusal = Gather(disks, volumeGuid, &g);
    if (why) *why = refusal;
    std::vector<FreePlace> places;
    if (!refusal.empty()) return places;
    const LdmMetadata& m = g.Database();
    const int64_t need = g.volume.extents[g.column].length;
    for (const auto& [number, disk] : g.members) {
        const VblkRecord* self = DiskRecordOf(m, disk);
        if (!self || HoldsMember(g, disk)) continue;
        const int64_t ss = disk.sectorSize;
        for (const auto& [start, sectors] : FreeRuns(m, disk, self->id))
            if (sectors * ss >= need)
                places.push_back({number, self->name, (disk.dataStart + start) * ss, sectors * ss});
    }
    return places;
}

std::string PlanRepairRaid5(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid,
                            int targetDisk, int64_t offset, int64_t length, RepairRaid5Plan* plan) {
    Group g;
    std::string refusal = Gather(disks, volumeGuid, &g);
    if (!refusal.empty()) return refusal;
    const LdmMetadata& m = g.Database();
    const ReadVolume& v = g.volume;
    const ReadExtent& absent = v.extents[g.column];
    RepairRaid5Plan p;
    p.volume = v;
    p.column = g.column;
    p.memberName = absent.name;
    p.columnBytes = absent.length;
    p.targetDisk = targetDisk;
    p.targetOffset = offset;

    const LdmMetadata* target = nullptr;
    for (const auto& member : g.members)
        if (member.first == targetDisk) target = &member.second;
    if (!target) return "disk " + std::to_string(targetDisk) + " is not a dynamic disk of " + v.name + "'s group";
    const VblkRecord* self = DiskRecordOf(m, *target);
    if (!self) return "the group's database does not list disk " + std::to_string(targetDisk);
    if (HoldsMember(g, *target))
        return "disk " + std::to_string(targetDisk) + " holds a member of " + v.name +
               " already; each member of a RAID-5 volume lies on a disk of its own";
    for (const ReadExtent& e : v.extents)
        if (e.diskNumber >= 0 && platform::DisksShareFile(e.diskNumber, targetDisk))
            return "disk " + std::to_string(targetDisk) + " is the same file as disk " + std::to_string(e.diskNumber) +
                   ", which holds a member of " + v.name;
    if (length < p.columnBytes)
        return "the chosen space (" + Mib(length) + ") is smaller than the member (" + Mib(p.columnBytes) + ")";
    const int64_t ss = target->sectorSize;
    const size_t present = g.column == 0 ? 1 : 0;
    const platform::DiskRecord* presentRecord = RecordOf(disks, v.extents[present].diskNumber);
    const int64_t memberSector = presentRecord && presentRecord->sectorSize ? presentRecord->sectorSize : 512;
    if (memberSector != ss) return "disk " + std::to_string(targetDisk) + "'s sectors differ from the members' in size";
    if (offset < 0 || offset % ss != 0 || p.columnBytes % ss != 0) return "the place is not on a sector boundary";
    const int64_t start = offset / ss - target->dataStart, sectors = p.columnBytes / ss;
    if (start < 0 || start + sectors > target->dataSize)
        return "the place lies outside disk " + std::to_string(targetDisk) + "'s data area";
    for (const VblkRecord& r : m.records)
        if (r.type == 3 && r.diskId == self->id && int64_t(r.start) < start + sectors &&
            start < int64_t(r.start + r.size))
            return "the place is not free: partition " + r.name + " of the group lies there on disk " +
                   std::to_string(targetDisk);
    {
        const platform::DiskRecord* record = RecordOf(disks, targetDisk);
        Fd fd(record ? platform::OpenDiskImage(*record, false) : -1);
        if (fd.fd < 0 || platform::DiskImageSize(fd.fd) < offset + p.columnBytes)
            return "disk " + std::to_string(targetDisk) + "'s image ends before the place does";
    }

    // The member's new name: the disk's name and its next partition number.
    int next = 1;
    const std::string prefix = self->name + "-";
    for (const VblkRecord& r : m.records)
        if (r.type == 3 && r.name.compare(0, prefix.size(), prefix) == 0)
            next = std::max(next, std::atoi(r.name.c_str() + prefix.size()) + 1);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02d", next);
    p.newName = prefix + suffix;

    // The group's database with the member's record moved, the sequence moved on.
    const VblkRecord& part = *g.partition;
    const uint64_t sequence = m.CommittedSequence() + 1;
    std::vector<uint8_t> moved;
    if (!MovePartitionRecord(part.Data(), part.DataSize(), p.newName, sequence, uint64_t(start), self->id, &moved))
        return "the member's record cannot be changed";
    std::vector<uint8_t> record(part.bytes.begin(), part.bytes.begin() + 8);
    PutBe32(record.data() + 4, uint32_t(moved.size()));
    record.insert(record.end(), moved.begin(), moved.end());
    DatabaseEdit edit(m);
    edit.Replace(part, std::move(record));
    // The volume changed after its member, as Windows commits a volume after its partitions; the
    // committed sequence is then the volume's. A disk record of the 2003 R2 form follows the
    // partition put on its disk.
    const VblkRecord* volume = m.Find(1, g.component->parent);
    if (!volume || volume->commitAt == 0) return "volume " + v.name + "'s record cannot be changed";
    SetRecordCommit(edit, *volume, sequence + 1);
    if (FormOfGroup(m).diskFollowsPartitions) SetRecordCommit(edit, *self, sequence);
    edit.SetSequence(sequence + 1);
    if (const std::string refusal = BuildGroupDatabase(edit, g.members, &p.database); !refusal.empty()) return refusal;

    p.members = std::move(g.members);
    *plan = std::move(p);
    return std::string();
}

bool RunRepairRaid5(const std::vector<platform::DiskRecord>& disks, const RepairRaid5Plan& plan, const WriteGate& gate,
                    std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const ReadVolume& v = plan.volume;
    const size_t members = v.extents.size();
    // The other members, each opened once, and the target for writing.
    std::vector<std::unique_ptr<Fd>> sources(members);
    for (size_t i = 0; i < members; ++i) {
        if (i == plan.column) continue;
        const platform::DiskRecord* record = RecordOf(disks, v.extents[i].diskNumber);
        sources[i] = std::make_unique<Fd>(record ? platform::OpenDiskImage(*record, false) : -1);
        if (sources[i]->fd < 0) return fail("the disk of member " + v.extents[i].name + " cannot be opened");
    }
    const platform::DiskRecord* targetRecord = RecordOf(disks, plan.targetDisk);
    Fd target(targetRecord ? platform::OpenDiskImage(*targetRecord, true) : -1);
    if (target.fd < 0) return fail("disk " + std::to_string(plan.targetDisk) + " cannot be opened for writing");

    // The column, a run of rows at a time: each byte the XOR of the same byte of every other member
    // (the first member read as it is, each next one XORed into it).
    std::vector<uint8_t> column, other;
    for (int64_t at = 0; at < plan.columnBytes; at += kWriteBytes) {
        const size_t n = size_t(std::min(kWriteBytes, plan.columnBytes - at));
        column.resize(n);
        other.resize(n);
        bool first = true;
        for (size_t i = 0; i < members; ++i) {
            if (i == plan.column) continue;
            if (!PreadAll(sources[i]->fd, first ? column.data() : other.data(), n, v.extents[i].offset + at))
                return fail("member " + v.extents[i].name + " cannot be read");
            if (!first) XorInto(column.data(), other.data(), n);
            first = false;
        }
        if (first) column.assign(n, 0);
        if (gate && !gate()) return fail("stopped");
        if (!PwriteAll(target.fd, column.data(), n, plan.targetOffset + at))
            return fail("disk " + std::to_string(plan.targetDisk) + " cannot be written");
    }
    if (::fdatasync(target.fd) != 0) return fail("disk " + std::to_string(plan.targetDisk) + " cannot be written");

    // Then the database, one disk after another, with a record beside the target from which the
    // next start finishes the change when it stops between two disks.
    GroupChange change;
    change.kind = GroupChange::kRepairRaid5;
    change.groupGuid = plan.members.empty() ? v.group : plan.members.front().second.groupGuid;
    std::vector<std::unique_ptr<Fd>> databases;
    std::string reason;
    if (!PrepareMemberChanges(disks, plan.members, plan.database, &databases, &change, &reason)) return fail(reason);
    const std::string path = GroupChangeRecordPathOf(plan.targetDisk);
    if (!SaveGroupChange(path, change, &reason)) return fail(reason);
    // Stopped before any database write, the record goes; after one, it stays for the next start.
    int written = 0;
    if (!WriteMemberDatabases(plan.members, databases, plan.database, gate, written, path, &reason))
        return fail(reason);
    RemoveGroupChange(path);
    return true;
}

}  // namespace ldm
