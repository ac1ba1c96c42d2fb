#include "CCopyDiskPendingOperation.h"

#include "ItemFacts.h"

namespace panelhost {

CCopyDiskPendingOperation::CCopyDiskPendingOperation(IManager* source, IManager* target, IManagerItem* sourceDisk,
                                                     IManagerItem* targetDisk, copyengine::CopyJob job)
    : CCopyJobPendingOperation(kOpCodeCloneDisk, source, target, sourceDisk, targetDisk, std::move(job)) {
    SetText("Clone Disk", "Clone disk " + std::to_string(DiskNumberOf(sourceDisk)) + " to disk " +
                              std::to_string(DiskNumberOf(targetDisk)));
}

}  // namespace panelhost
