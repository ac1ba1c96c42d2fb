// Delete Volume on the group's databases (see LdmVolumeDelete.h).
#include "LdmVolumeDelete.h"

#include <strings.h>

#include <cstring>
#include <set>

#include "LdmDatabaseRules.h"
#include "LdmVolumeGroup.h"

namespace ldm {

// Finds the volume by GUID among the volumes read from the disks, then by name in the group's
// database, and removes its records from the top down. An empty GUID matches nothing. *plan is set
// only on success.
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

    // The volume's records go: the volume, its components, their partitions. The disks those
    // partitions lay on changed; the change's sequence goes on what is left there.
    DatabaseEdit edit(m);
    // The name is the only link to the record here, so a second volume of that name is refused
    // rather than guessed at.
    const VblkRecord* volume = nullptr;
    for (const VblkRecord& r : edit.Records())
        if (r.type == 1 && r.name == p.volume.name) {
            if (volume) return "the group's database names two volumes " + p.volume.name;
            volume = &r;
        }
    if (!volume) return p.volume.name + " is not in the group's database";
    // The volume's id is still read after this, and the loops remove records while walking them,
    // so removed records have to stay readable in the edit.
    edit.Remove(*volume);
    // Partitions name their component, not the volume, so the component ids must be complete
    // before partitions are matched.
    std::set<uint32_t> components, changedDisks;
    for (const VblkRecord& c : edit.Records())
        if (c.type == 2 && c.parent == volume->id) {
            components.insert(c.id);
            edit.Remove(c);
        }
    for (const VblkRecord& r : edit.Records())
        if (r.type == 3 && components.count(r.parent)) {
            changedDisks.insert(r.diskId);
            edit.Remove(r);
        }
    // The set holds each disk once, however many of its partitions went.
    CarryChangeSequence(edit, changedDisks, m.CommittedSequence() + 1);
    if (const std::string refusal = BuildGroupDatabase(edit, p.members, &p.database); !refusal.empty()) return refusal;
    *plan = std::move(p);
    return std::string();
}

bool RunDeleteVolume(const std::vector<platform::DiskRecord>& disks, const DeleteVolumePlan& plan,
                     const WriteGate& gate, std::string* why) {
    return WriteGroupDatabase(disks, GroupChange::kDeleteVolume, plan.members, plan.database, gate, why);
}

}  // namespace ldm
