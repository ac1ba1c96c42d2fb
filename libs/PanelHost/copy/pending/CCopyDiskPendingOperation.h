// CCopyDiskPendingOperation: clone a disk (code 4107) onto another disk, whose partitions it
// replaces. Its target item is the source disk (current model), its affected item the target
// disk in the model it made; the operation manager reads both as the source and destination.
#pragma once

#include "CCopyJobPendingOperation.h"

namespace panelhost {

class CCopyDiskPendingOperation : public CCopyJobPendingOperation {
public:
    static const char* MomClassName() { return "CCopyDiskPendingOperation"; }
    CCopyDiskPendingOperation(IManager* source, IManager* target, IManagerItem* sourceDisk, IManagerItem* targetDisk,
                              copyengine::CopyJob job);
    IManagerItem* GetSourceDisk() override { return m_targetItem; }
    IManagerItem* GetDestinationDisk() override { return m_affectedItem; }
};

}  // namespace panelhost
