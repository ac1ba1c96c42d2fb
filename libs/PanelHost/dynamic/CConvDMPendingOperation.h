// Convert to Basic (code 4115) of a dynamic disk: queued on a model copy that shows the disk as
// the basic disk it becomes; when run, it plans the conversion again on the disks as they are
// then and carries it out (LdmConvertToBasic), reporting a refusal or a failed write in words.
#pragma once

#include "CPanelPendingOperation.h"

namespace ldm {
struct ConvertToBasicPlan;
}

namespace panelhost {

class CConvDMPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CConvDMPendingOperation"; }
    CConvDMPendingOperation(IManager* source, IManager* target, IManagerItem* disk, IManagerItem* changed);
    int Execute(MomProgressCallback progress, void* user) override;
    IManagerItem* GetDiskItem() override { return m_targetItem; }

    // Shows `disk` of a model copy as the plan leaves it: a basic disk of its style holding the
    // table's kept entries (the reserved partition on GPT) and one partition per volume at its
    // place, with what the model knew of the volume's file system. The group's other disks need
    // no change: their views follow the disks the model shows as dynamic. False when the model
    // refused a partition.
    static bool ApplyPlanToModel(IManagerItem* disk, const ldm::ConvertToBasicPlan& plan);

private:
    int m_diskNumber;
};

}  // namespace panelhost
