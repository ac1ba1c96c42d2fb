// "CNewDiskOperatinController": the new-disk guide, started from the new-disk notice's
// "Details" and at start-up when an empty disk is found (through CUIPublic::AddNewDiskOperation).
// It lists the new, empty disks (the empty-disk guide's candidates) and offers each one that is
// not initialised an initialisation to GPT (proposed) or MBR, or to leave it as it is; disks
// that already carry an empty table are listed as ready for partitions. A listed disk on which
// the partition-recovery search finds file systems (LostFileSystems) is not called new: the guide
// says what was found there, points to "Diskmend" on the tool bar, and proposes to leave it as it
// is rather than initialise it. OK queues one initialisation per chosen disk (the last through
// the hub, so it flies to the queue as every added operation does). Every listed disk has then
// been seen, whatever the answer: it is marked as known (by its image file while it has no
// table), so the notice no longer counts it; Cancel queues nothing. IsGuideActive is true while
// the guide's window is open, so that the main window asks about device changes even while the
// guide has the focus. Never applicable to an item: it is started by name only.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"
#include "NewDiskOperController.h"

namespace panelhost {

class CNewDiskOperController : public COperationControllerBase, public INewDiskOperController {
    Q_DECLARE_TR_FUNCTIONS(CNewDiskOperController)
public:
    using Interfaces = MomInterfaces<IOperationController, INewDiskOperController>;
    static const char* MomClassName() { return "CNewDiskOperController"; }
    CNewDiskOperController() : COperationControllerBase("CNewDiskOperatinController") {}

    IObject* DoUI(QWidget* parent) override;
    void SetDevNotifyManager(DevNotifyProc::CDevNotifyManager* monitor) override { m_monitor = monitor; }
    bool IsGuideActive() override { return m_active; }

private:
    DevNotifyProc::CDevNotifyManager* m_monitor = nullptr;
    bool m_active = false;
};

}  // namespace panelhost
