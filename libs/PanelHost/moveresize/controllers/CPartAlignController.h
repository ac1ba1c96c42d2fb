// CPartAlignController ("10_CPartAlignController", "4K Alignment"): moves every partition of the
// selected disk (or of the selected partition's disk) that does not start on a 1 MiB boundary to
// the next one, shrinking it by what it loses at its end only when the next partition leaves no
// room and its file system can give it. Applicable when such a partition exists and can move (not
// the boot or system partition). Asks with the list of what moves (and what cannot), then queues
// one CMoveResizePendingOperation with code 4131. GUI thread.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost::moveresize {

class CPartAlignController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CPartAlignController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost::moveresize
