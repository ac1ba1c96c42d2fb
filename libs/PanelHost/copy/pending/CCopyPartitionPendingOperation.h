// CCopyPartitionPendingOperation: clone a partition (code 4106) into unallocated space. Its
// target item is the source partition (current model), its affected item the new partition
// (the model it made); the operation manager reads that destination to compose a clone with a
// later deletion of the copy.
#pragma once

#include "CCopyJobPendingOperation.h"

namespace panelhost {

class CCopyPartitionPendingOperation : public CCopyJobPendingOperation {
public:
    static const char* MomClassName() { return "CCopyPartitionPendingOperation"; }
    CCopyPartitionPendingOperation(IManager* source, IManager* target, IManagerItem* sourcePartition,
                                   IManagerItem* copy, copyengine::CopyJob job);
    IManagerItem* GetDestinationPartition() override { return m_affectedItem; }
};

}  // namespace panelhost
