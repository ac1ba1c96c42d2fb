// CAdjustLayoutController: makes room for a partition that is (nearly) full from free space and
// from what its neighbours can give, and shows the plan before it is queued. Two catalogue names:
//  - "009_CAdjustDiskLayoutController" (automatic false): on a disk; the dialog
//    ("AdjustLayoutDialog") asks which partition to enlarge ("partition", the fullest first) and by
//    how much ("sizeMiB"), and lists the plan; queued with code 4143;
//  - "CDiskAutoAdjustController" (automatic true, the low-space tip's "One-click Adjust" when the
//    smart adjustment is on): on a disk; plans for the fullest nearly full partition (more than
//    90 % in use) the growth that leaves it at most 75 % in use (or as much as can be had), and
//    asks with the plan; queued with code 4139.
// Applicable when some partition of a writable basic disk can be enlarged that way (the automatic
// one: some nearly full partition). Limits are the size rules' until the dialog; the file
// systems' tools are asked before it shows. GUI thread.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost::moveresize {

class CAdjustLayoutController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CAdjustLayoutController"; }
    CAdjustLayoutController(std::string name, bool automatic)
        : COperationControllerBase(std::move(name)), m_automatic(automatic) {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

private:
    bool m_automatic;
};

}  // namespace panelhost::moveresize
