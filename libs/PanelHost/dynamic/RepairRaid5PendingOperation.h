// RepairRaid5PendingOperation: a RAID-5 volume's absent member rebuilt on free space of another
// disk of its group (see ldm::RunRepairRaid5). Built on a model copy that shows the member in
// its new place, which the dynamic-disk manager learns while the operation is queued (and
// forgets again on undo and discard); when run, the repair is planned again on the disks as
// they are then and carried out, and any refusal or failure is reported as a failure with its
// reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CPanelPendingOperation.h"

namespace panelhost {

struct Raid5RepairChoice {
    std::string volumeGuid;  // without braces
    std::string volumeName, memberName;
    int targetDisk = -1;
    int64_t offset = 0, length = 0;  // the free space chosen, bytes from the disk's start
    int64_t memberBytes = 0;
};

class RepairRaid5PendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "RepairRaid5PendingOperation"; }
    RepairRaid5PendingOperation(IManager* source, IManager* target, IManagerItem* volume, IManagerItem* member,
                                Raid5RepairChoice choice);
    int Execute(MomProgressCallback progress, void* user) override;
    // 0: the volume's record with the member's new place; 1: the record from before.
    const LdmVolumeRecord* GetSavedRecord(int index) override;

    // Tells the dynamic-disk manager the member's new place, so that the partition there reads
    // as the volume's (its record, kind and colour); both records are kept for undo and redo.
    void PlaceInManager();
    const Raid5RepairChoice& Choice() const { return m_choice; }

private:
    // A record whose extents point into `extents`.
    struct Saved {
        LdmVolumeRecord record;
        std::vector<uint8_t> extents;
        void Point();
    };

    Raid5RepairChoice m_choice;
    Saved m_before, m_after;
    bool m_placed = false;
};

}  // namespace panelhost
