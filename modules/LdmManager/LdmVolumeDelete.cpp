// Delete Volume on the group's databases (see LdmVolumeDelete.h).
#include "LdmVolumeDelete.h"

#include <strings.h>

#include <cstring>
#include <set>

#include "LdmVolumeGroup.h"

namespace ldm {

std::string PlanDeleteVolume(const std::vector<platform::DiskRecord>& disks, const std::string& volumeGuid,
                             DeleteVolumePlan* plan) {
    DeleteVolumePlan p;
    const LdmScan scan = ReadDynamicDisks(disks);
    bool found = false;
    for (const ReadVolume& v : scan.volumes)
        if (!volumeGuid.empty() && ::strcasecmp(v.guid.c_str(), volumeGuid.c_str()) == 0) {
            p.volume = v;
            found = true;
        }
    if (!found) return "the volume is not on the disks of the disk table";
    std::string refusal = GatherGroupMembers(disks, p.volume.group, &p.members);
    if (!refusal.empty()) return refusal;
    const LdmMetadata& m = p.members.front().second;

    // The volume's records: the volume, its components, their partitions; and the disks
    // those partitions lie on.
    const VblkRecord* volume = nullptr;
    for (const VblkRecord& r : m.records)
        if (r.type == 1 && r.name == p.volume.name) {
            if (volume) return "the group's database names two volumes " + p.volume.name;
            volume = &r;
        }
    if (!volume) return p.volume.name + " is not in the group's database";
    std::set<uint32_t> goneSlots(volume->entries.begin(), volume->entries.end());
    std::set<uint32_t> components, changedDisks;
    int partitions = 0;
    for (const VblkRecord& c : m.records) {
        if (c.type != 2 || c.parent != volume->id) continue;
        components.insert(c.id);
        goneSlots.insert(c.entries.begin(), c.entries.end());
    }
    for (const VblkRecord& r : m.records) {
        if (r.type != 3 || !components.count(r.parent)) continue;
        ++partitions;
        changedDisks.insert(r.diskId);
        goneSlots.insert(r.entries.begin(), r.entries.end());
    }

    // The database without them: their slots blank, the counts lowered, the commit moved on.
    // The disks that held members carry the new commit, the last change of their layout, so
    // that the committed sequence stays the highest commit the records name.
    p.database = DatabaseBytes(m);
    const uint64_t sequence = m.CommittedSequence() + 1;
    for (uint32_t s : goneSlots) std::memset(SlotOf(p.database, m, s) + 8, 0, m.slotBytes - 8);
    AddToDatabaseCounts(p.database, -1, -int(components.size()), -partitions);
    SetDatabaseSequence(p.database, sequence);
    for (uint32_t id : changedDisks) {
        const VblkRecord* disk = m.Find(4, id);
        if (!disk || !SetDiskRecordCommit(p.database, m, *disk, sequence))
            return "the record of a disk holding " + p.volume.name + " cannot be changed";
    }
    *plan = std::move(p);
    return std::string();
}

bool RunDeleteVolume(const std::vector<platform::DiskRecord>& disks, const DeleteVolumePlan& plan,
                     const WriteGate& gate, std::string* why) {
    return WriteGroupDatabase(disks, GroupChange::kDeleteVolume, plan.members, plan.database, gate, why);
}

}  // namespace ldm
