// CConvDMController: "Convert to Basic" of a dynamic disk. Offered for every writable dynamic
// disk; when chosen it plans the conversion on the disks (nothing written): a disk holding part
// of a volume that also lies on other disks (spanned, striped, RAID-5) is refused in words that
// name those volumes. Otherwise the confirmation says what becomes of each volume and of the
// group, and the queued operation's model shows the disk as the basic disk it becomes.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CConvDMController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CConvDMController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
