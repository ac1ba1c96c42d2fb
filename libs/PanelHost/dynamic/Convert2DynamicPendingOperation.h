// Convert to Dynamic (code 4126) of a basic disk: queued on a model copy that shows the disk as
// the dynamic disk it becomes, each partition a simple volume the dynamic-disk manager knows;
// when run, it plans the conversion again on the disks as they are then and carries it out
// (LdmConvertToDynamic), reporting a refusal or a failed write in words.
#pragma once

#include "CPanelPendingOperation.h"

namespace ldm {
struct ConvertToDynamicPlan;
}

namespace panelhost {

class Convert2DynamicPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "Convert2DynamicPendingOperation"; }
    Convert2DynamicPendingOperation(IManager* source, IManager* target, IManagerItem* disk, IManagerItem* changed);
    int Execute(MomProgressCallback progress, void* user) override;
    IManagerItem* GetDiskItem() override { return m_targetItem; }

    // Shows `disk` of a model copy as the plan leaves it: a dynamic disk of its style holding
    // the metadata (MBR: the area at its end; GPT: the table's kept entries, the reserved
    // partition shrunk, the LDM metadata partition) and one simple volume per partition, with
    // what the model knew of its file system, declared to the dynamic-disk manager. False when
    // the model refused a partition.
    static bool ApplyPlanToModel(IManagerItem* disk, const ldm::ConvertToDynamicPlan& plan);

private:
    int m_diskNumber;
};

}  // namespace panelhost
