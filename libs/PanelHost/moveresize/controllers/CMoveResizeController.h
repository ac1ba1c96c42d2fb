// CMoveResizeController ("010_CMoveResizeController"): moves and/or resizes the selected
// partition. Applicable to an allocated partition of a writable basic disk that is not the boot or
// system partition, when it has free room beside it or its file system can shrink. Its dialog
// (CMoveResizeDialog) is bounded by the neighbours, the size rules and the file system's own tool
// (asked before the dialog shows); the kind it yields queues one CMoveResizePendingOperation
// (code 4100) and shows the partition at its new place in the model copy. GUI thread.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost::moveresize {

class CMoveResizeController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CMoveResizeController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost::moveresize
