// RepairRaid5PendingOperation: a RAID-5 volume's absent member rebuilt on free space of another
// disk of its group (see ldm::RunRepairRaid5). Built on a model copy that shows the member in
// its new place; when run, the repair is planned again on the disks as they are then and
// carried out, and any refusal or failure is reported as a failure with its reason.
#pragma once

#include <string>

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

    const Raid5RepairChoice& Choice() const { return m_choice; }

private:
    Raid5RepairChoice m_choice;
};

}  // namespace panelhost
