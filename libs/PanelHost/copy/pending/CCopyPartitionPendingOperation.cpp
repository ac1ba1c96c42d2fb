/*
 * Passes the planned job to the shared copy operation under the clone-partition code and composes
 * its display text, taking the disk number from the copy, since the source may sit elsewhere.
 */
#include "CCopyPartitionPendingOperation.h"

#include "ItemFacts.h"

namespace panelhost {

CCopyPartitionPendingOperation::CCopyPartitionPendingOperation(IManager* source, IManager* target,
                                                               IManagerItem* sourcePartition, IManagerItem* copy,
                                                               copyengine::CopyJob job)
    : CCopyJobPendingOperation(kOpCodeClonePartition, source, target, sourcePartition, copy, std::move(job)) {
    SetText("Clone Partition", "Clone partition to disk " + std::to_string(DiskNumberOf(copy)));
}

}  // namespace panelhost
