// Create Volume on the group's databases (see LdmVolumeCreate.h).
#include "LdmVolumeCreate.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LdmDatabaseEdit.h"
#include "LdmDatabaseRules.h"
#include "LdmDiskFiles.h"
#include "LdmGroupForm.h"
#include "LdmRecordBuild.h"
#include "LdmVolumeGroup.h"

namespace ldm {

namespace {

// Each failure stores its reason through why, which must not be null, and then yields false by the
// comma operator. A record without a sector size is read with 512.
bool ReadDisk(const std::vector<platform::DiskRecord>& disks, int number, LdmMetadata* m, std::string* why) {
    const platform::DiskRecord* record = RecordOf(disks, number);
    if (!record) return *why = "disk " + std::to_string(number) + " is not in the disk table", false;
    Fd fd(platform::OpenDiskImage(*record, false));
    if (fd.fd < 0) return *why = "disk " + std::to_string(number) + " cannot be opened", false;
    std::string reason;
    if (!ReadLdmMetadata(fd.fd, record->sectorSize ? record->sectorSize : 512, m, &reason))
        return *why = "disk " + std::to_string(number) + "'s dynamic-disk database cannot be used: " + reason, false;
    return true;
}

// Finds the record of `disk` in `database` by disk GUID, ignoring case. The two may be the same
// metadata or, when planning, the group's database and the chosen disk's own. The result points
// into database.records, so it lasts only as long as that list stays unchanged.
const VblkRecord* SelfIn(const LdmMetadata& database, const LdmMetadata& disk) {
    for (const VblkRecord& r : database.records)
        if (r.type == 4 && ::strcasecmp(r.guid.c_str(), disk.diskGuid.c_str()) == 0) return &r;
    return nullptr;
}

// The used runs (start, end) of a disk's data area in sectors, in order.
std::vector<std::pair<int64_t, int64_t>> UsedRuns(const LdmMetadata& m, uint32_t diskId) {
    std::vector<std::pair<int64_t, int64_t>> used;
    for (const VblkRecord& r : m.records)
        if (r.type == 3 && r.diskId == diskId) used.emplace_back(int64_t(r.start), int64_t(r.start + r.size));
    // FreeDataRuns walks the gaps in one pass and needs the runs ordered by start.
    std::sort(used.begin(), used.end());
    return used;
}

// The number after `prefix` in a name ("Volume12" -> 12), 0 when there is none.
uint32_t NumberAfter(const std::string& name, const std::string& prefix) {
    // The rest of the name must be digits only: "Disk3-03" after "Disk3-" gives 3, while "Volume"
    // alone or "Volume12a" gives 0.
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return 0;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return 0;
    return uint32_t(std::strtoul(name.c_str() + prefix.size(), nullptr, 10));
}

}  // namespace

// Walks the used runs with `at` as the end of what is covered so far, and reports each gap before
// a run and the tail after the last. Runs count sectors from dataStart, results are bytes from the
// disk's start. With dataStart 2048, dataSize 1000, 512-byte sectors and runs 0-300 and 500-700,
// the gaps are (1202176, 102400) and (1406976, 153600).
std::vector<std::pair<int64_t, int64_t>> FreeDataRuns(const std::vector<platform::DiskRecord>& disks, int number) {
    std::vector<std::pair<int64_t, int64_t>> free;
    LdmMetadata disk;
    std::string why;
    if (!ReadDisk(disks, number, &disk, &why)) return free;
    const VblkRecord* self = SelfIn(disk, disk);
    if (!self) return free;
    const int64_t ss = disk.sectorSize;
    int64_t at = 0;
    for (const auto& [start, end] : UsedRuns(disk, self->id)) {
        if (start > at) free.emplace_back((disk.dataStart + at) * ss, (std::min(start, disk.dataSize) - at) * ss);
        // The max keeps `at` from stepping back when a run lies inside an earlier one.
        at = std::max(at, end);
    }
    if (at < disk.dataSize) free.emplace_back((disk.dataStart + at) * ss, (disk.dataSize - at) * ss);
    // A run that starts after `at` has already reached the end of the data area leaves a length of
    // zero or less, which is dropped here.
    free.erase(std::remove_if(free.begin(), free.end(), [](const auto& run) { return run.second <= 0; }), free.end());
    return free;
}

// Everything is gathered in a local plan that is moved to *plan only at the end, so a refusal
// leaves the caller's plan untouched. The database of the first gathered member serves as the
// group's; the chosen disk's own metadata supplies the sector size and the bounds of its data
// area.
std::string PlanCreateVolume(const std::vector<platform::DiskRecord>& disks, const NewVolumeChoice& choice,
                             const std::string& guid, CreateVolumePlan* plan) {
    CreateVolumePlan p;
    p.choice = choice;
    const std::string diskWords = "disk " + std::to_string(choice.diskNumber);
    LdmMetadata disk;
    std::string why;
    if (!ReadDisk(disks, choice.diskNumber, &disk, &why)) return why;
    std::string refusal = GatherGroupMembers(disks, disk.groupGuid, &p.members);
    if (!refusal.empty()) return refusal;
    const LdmMetadata& m = p.members.front().second;
    // Looked up in the group's database, because the partition records compared below refer to the
    // disk by its id there.
    const VblkRecord* self = SelfIn(m, disk);
    if (!self) return "the group's database does not list " + diskWords;

    // The place: whole sectors inside the data area, clear of every partition of the disk.
    const int64_t ss = disk.sectorSize;
    if (choice.length <= 0 || choice.offset < 0 || choice.offset % ss != 0 || choice.length % ss != 0)
        return "the place is not on a sector boundary";
    // From here the place is counted in sectors from the start of the data area, as partition
    // records are.
    const int64_t start = choice.offset / ss - disk.dataStart, sectors = choice.length / ss;
    if (start < 0 || start + sectors > disk.dataSize) return "the place lies outside " + diskWords + "'s data area";
    // Both ranges exclude their end, so a place that ends at sector 500 does not collide with a
    // partition starting at 500.
    for (const VblkRecord& r : m.records)
        if (r.type == 3 && r.diskId == self->id && int64_t(r.start) < start + sectors &&
            start < int64_t(r.start + r.size))
            return "the place is not free: partition " + r.name + " of the group lies there on " + diskWords;

    // The new records' ids, names and numbers follow the database's highest.
    uint32_t volumeNumber = 0, partitionNumber = 0, recordNumber = 0;
    // Volume names and the numbers in volume records are counted apart, since a volume may bear a
    // name without a number. Partition names are counted for this disk alone: after "Disk3-02"
    // comes "Disk3-03".
    const std::string diskPrefix = self->name + "-";
    for (const VblkRecord& r : m.records) {
        if (r.type == 1) volumeNumber = std::max(volumeNumber, NumberAfter(r.name, "Volume"));
        if (r.type == 1) recordNumber = std::max<uint32_t>(recordNumber, r.volumeNumber);
        if (r.type == 3 && r.diskId == self->id)
            partitionNumber = std::max(partitionNumber, NumberAfter(r.name, diskPrefix));
    }
    // The volume record's number is a single byte, so 256 would wrap to 0.
    if (recordNumber + 1 > 255) return "the group's database numbers its volumes up to 255";
    p.number = volumeNumber + 1;
    p.name = "Volume" + std::to_string(p.number);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02u", partitionNumber + 1);
    p.partitionName = diskPrefix + suffix;
    std::array<uint8_t, 16> guidBytes = RandomGuidBytes();
    if (!guid.empty()) {
        GUID parsed{};
        if (!platform::GuidFromString(guid, &parsed)) return "the volume's GUID does not read";
        // The first three GUID fields go in highest byte first, so a Data1 of 0x12345678 becomes
        // 12 34 56 78, in the order the text shows. Copying the struct whole would reverse them on
        // a little-endian machine. All 16 random bytes are replaced.
        for (int i = 0; i < 4; ++i) guidBytes[size_t(i)] = uint8_t(parsed.Data1 >> (24 - 8 * i));
        for (int i = 0; i < 2; ++i) guidBytes[size_t(4 + i)] = uint8_t(parsed.Data2 >> (8 - 8 * i));
        for (int i = 0; i < 2; ++i) guidBytes[size_t(6 + i)] = uint8_t(parsed.Data3 >> (8 - 8 * i));
        std::memcpy(guidBytes.data() + 8, parsed.Data4, 8);
    }
    p.guid = GuidText(guidBytes);

    // The records in the group's form: the component and partition in one transaction, the
    // volume in the next, which the database then commits.
    DatabaseEdit edit(m);
    const GroupForm form = FormOfGroup(m);
    // With 40 committed, the component and partition carry 41 and the volume 42, which also
    // becomes the database's sequence.
    const uint64_t sequence = m.CommittedSequence() + 1;
    // Taken before anything is added, so the three ids follow each other: a highest id of 20 gives
    // volume 21, component 22 and partition 23. The component refers to the volume by id and the
    // partition to the component, so these links must change together.
    const uint32_t lastId = edit.HighestId();
    VolumeFields volume;
    volume.id = lastId + 1;
    volume.name = p.name;
    volume.number = uint8_t(recordNumber + 1);
    volume.components = 1;
    volume.commit = sequence + 1;
    volume.sectors = uint64_t(sectors);
    volume.partitionType = choice.partitionType;
    volume.guid = guidBytes;
    if (choice.letter) volume.driveHint = std::string(1, char(std::toupper(uint8_t(choice.letter)))) + ":";
    ComponentFields component;
    component.id = lastId + 2;
    component.name = p.name + "-01";
    component.volumeId = volume.id;
    component.partitions = 1;
    component.commit = sequence;
    component.type = 2;
    PartitionFields partition;
    partition.id = lastId + 3;
    partition.name = p.partitionName;
    partition.commit = sequence;
    partition.start = uint64_t(start);
    partition.volumeOffset = 0;
    partition.sectors = uint64_t(sectors);
    partition.componentId = component.id;
    partition.diskId = self->id;
    edit.Add(BuildVolumeRecord(volume, form));
    edit.Add(BuildComponentRecord(component));
    edit.Add(BuildPartitionRecord(partition, form));
    // In groups of this form, the disk's record takes the commit of the partition just added to
    // it.
    if (form.diskFollowsPartitions) SetRecordCommit(edit, *self, partition.commit);
    edit.SetSequence(volume.commit);
    if (const std::string refusal = BuildGroupDatabase(edit, p.members, &p.database); !refusal.empty()) return refusal;
    *plan = std::move(p);
    return std::string();
}

bool RunCreateVolume(const std::vector<platform::DiskRecord>& disks, const CreateVolumePlan& plan,
                     const WriteGate& gate, std::string* why) {
    // Writes the bytes PlanCreateVolume built, to the members it gathered; nothing is planned
    // again here.
    return WriteGroupDatabase(disks, GroupChange::kCreateVolume, plan.members, plan.database, gate, why);
}

}  // namespace ldm
