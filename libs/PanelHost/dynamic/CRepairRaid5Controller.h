// CRepairRaid5Controller ("22_RepairRaid5Controller"): offered on a member of a RAID-5 volume
// one of whose members is absent (its disk is not in the disk table), while no other operation
// on dynamic disks waits in the queue. Its window lists the free space of at least the member's
// size on the group's other dynamic disks and lets the user pick one (it says so in words when
// there is none); the queued operation's model shows the member there. GUI thread; the model
// copy is built on the operation manager's thread.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CRepairRaid5Controller : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CRepairRaid5Controller"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
