/*
 * Passes the planned job to the shared copy operation under the migration code and composes its
 * display text with the number of the disk that receives the system.
 */
#include "CMigrateOSPendingOperation.h"

#include "ItemFacts.h"

namespace panelhost {

CMigrateOSPendingOperation::CMigrateOSPendingOperation(IManager* source, IManager* target, IManagerItem* systemDisk,
                                                       IManagerItem* targetDisk, copyengine::CopyJob job)
    : CCopyJobPendingOperation(kOpCodeMigrateSystem, source, target, systemDisk, targetDisk, std::move(job)) {
    SetText("Migrate OS", "Migrate the system to disk " + std::to_string(DiskNumberOf(targetDisk)));
}

}  // namespace panelhost
