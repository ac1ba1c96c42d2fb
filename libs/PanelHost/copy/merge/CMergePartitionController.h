// CMergePartitionController ("03_MergePartitionController"): merges a partition with a
// neighbour (MergeRules.h says which pairs) into the one nearer the disk's start. Offered for a
// partition that has such a neighbour. Its dialog (CMergeDialog) chooses the neighbour and the
// folder; the kind it yields removes the second partition from the model copy and grows the
// first over both (CMergePartitionPendingOperation carries it out).
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CMergePartitionController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CMergePartitionController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
