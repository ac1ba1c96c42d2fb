// Create Volume (code 4132): a simple volume in free space of a dynamic disk's data area.
// Queued on a model copy showing the volume where it will lie (CreateVolumeExtents), which the
// dynamic-disk module learns while the operation is queued (it forgets it on undo and discard,
// and learns it again on redo). When run, the volume is planned again on the disks as they are
// then, its file system is made in the space (which no volume lists yet), and then every disk
// of the group gets the database listing it (ldm::RunCreateVolume); any refusal or failure is
// reported in words.
#pragma once

#include <QString>

#include <string>

#include "CPanelPendingOperation.h"
#include "SavedVolumeRecord.h"

namespace panelhost {

// What the user chose for the new volume, and what the plan named it.
struct NewDynamicVolume {
    int diskNumber = -1;
    int64_t offset = 0, length = 0;  // bytes from the disk's start
    int fileSystem = 0;
    QString label;
    char letter = 0;
    std::string guid, name;  // "Volume6"
    uint32_t number = 0;
};

class CCreatePendingOperationDynamic : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CCreatePendingOperationDynamic"; }
    // `space` is the free space in the source model, `created` the volume's entry in the target.
    CCreatePendingOperationDynamic(IManager* source, IManager* target, IManagerItem* space, IManagerItem* created,
                                   NewDynamicVolume volume, const LdmVolumeRecord& record);
    int Execute(MomProgressCallback progress, void* user) override;
    // 0 (redo) and 1: the new volume's record.
    const LdmVolumeRecord* GetSavedRecord(int index) override;

    // The record the dynamic-disk module and the model are told of the new volume.
    static SavedVolumeRecord RecordOf(const NewDynamicVolume& volume, unsigned sectorSize);
    // Tells the dynamic-disk module of the volume (a volume opened from its record, dropped
    // again with the queue) and shows it in a model copy; the volume's entry, or null.
    static IManagerItem* AddToModel(IManager* copy, const NewDynamicVolume& volume, const SavedVolumeRecord& record);

private:
    NewDynamicVolume m_volume;
    SavedVolumeRecord m_saved;
};

}  // namespace panelhost
