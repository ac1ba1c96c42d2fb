// Delete Volume (code 4135) of a dynamic volume of any kind: queued on a model copy without
// the volume's entries on any of its disks; when run, the deletion is planned again on the
// disks as they are then and carried out on every disk of the group (ldm::RunDeleteVolume),
// any refusal or failure reported in words. The operation manager knows deletions by the
// class name it shares with the deletion of a partition, and this one as a dynamic volume's.
#pragma once

#include <string>

#include "CPanelPendingOperation.h"
#include "SavedVolumeRecord.h"

namespace panelhost {

class CDeleteVolumePendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CDeletePartitionPendingOperation"; }
    // `volume` is an entry of the volume in the source model, `disk` its disk in the target.
    CDeleteVolumePendingOperation(IManager* source, IManager* target, IManagerItem* volume, IManagerItem* disk,
                                  std::string volumeGuid, std::string volumeName, const LdmVolumeRecord& record);
    int Execute(MomProgressCallback progress, void* user) override;
    bool DeletesDynamicVolume() override { return true; }
    // Both the volume's record as it was: the volume itself stays known to the dynamic-disk
    // module while the deletion is queued.
    const LdmVolumeRecord* GetSavedRecord(int index) override;

    // Shows a model copy without the volume: every entry on the record's extents goes, the
    // disks show the space as free. False when the model refused.
    static bool RemoveFromModel(IManager* copy, const LdmVolumeRecord& record);

private:
    std::string m_guid, m_name;
    SavedVolumeRecord m_saved;
};

}  // namespace panelhost
