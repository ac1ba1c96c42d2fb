// CMigrateOSPendingOperation: migrate the system (code 4128): the partitions holding the boot
// manager and Windows copied onto another disk, which gets them in their partition style and
// boot code, boot store and MountedDevices that name the copies. Its target item is the system
// disk (current model), its affected item the target disk in the model it made.
#pragma once

#include "CCopyJobPendingOperation.h"

namespace panelhost {

class CMigrateOSPendingOperation : public CCopyJobPendingOperation {
public:
    static const char* MomClassName() { return "CMigrateOSPendingOperation"; }
    CMigrateOSPendingOperation(IManager* source, IManager* target, IManagerItem* systemDisk, IManagerItem* targetDisk,
                               copyengine::CopyJob job);
    IManagerItem* GetDestinationDisk() override { return m_affectedItem; }
};

}  // namespace panelhost
