// "23_CRebuildMBRController": writes the standard MBR boot code in front of a basic MBR disk's
// partition table. Offered for an online, writable, basic MBR disk whose table is sound. The
// confirmation warns when the disk's boot code is GRUB's (whatever GRUB starts would no longer
// start) and when no partition is active (the new code then has nothing to start). Yields a
// CRebuildMbrPendingOperation (4114); the model copy stays as it was.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"

namespace panelhost {

class CRebuildMbrController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CRebuildMbrController)
public:
    static const char* MomClassName() { return "CRebuildMbrController"; }
    CRebuildMbrController() : COperationControllerBase("23_CRebuildMBRController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
