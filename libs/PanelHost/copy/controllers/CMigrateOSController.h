// CMigrateOSController ("CMigrateOSController"): moves the system to another disk. Started from
// the tool bar's "Migrate OS" (never offered in the menus); applicable while a disk of the model
// holds the boot manager or Windows and another disk can take it. Its dialog
// (CMigrateOSDialog) chooses the target disk; the kind it yields lays the system partitions
// onto it in the model copy and plans the job with its boot repairs (CopyPlanning).
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CMigrateOSController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CMigrateOSController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

    // The disk that holds Windows (else the boot manager) in the model; null when none does.
    static IManagerItem* SystemDisk(IManager* model);
};

}  // namespace panelhost
