// CCloneController ("02_CCloneController"): clones a partition into unallocated space or a disk
// onto another disk. Offered for a partition or a disk that can be cloned when somewhere a
// target for it exists. Its dialog (CCloneDialog) fixes the source when the clone was started
// on an item (context menu, operation panel); from the tool bar the user chooses it. The kind
// it yields adds the copy to the model copy and plans the job (CopyPlanning).
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CCloneController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CCloneController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
