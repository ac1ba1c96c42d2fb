// CAllocateController ("011_CAllocateController", "Allocate Space"): gives space of the selected
// partition to the partition before or after it in one queued step (the giver shrinks on the side
// facing the taker, the taker moves towards it and grows). Applicable when the selected partition
// can shrink and a neighbour can move and grow. The dialog ("AllocateDialog") asks which neighbour
// ("to", a list) and how much ("sizeMiB"), with the sizes both end at; the kind queues one
// CMoveResizePendingOperation with code 4140. GUI thread.
#pragma once

#include "COperationControllerBase.h"
#include "MoveResizeExport.h"

namespace panelhost::moveresize {

class MOVERESIZE_EXPORT CAllocateController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CAllocateController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost::moveresize
