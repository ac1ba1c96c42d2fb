/*
 * Finds the disk that holds the running system and offers to move it to another disk. SystemDisk
 * supplies the source both for the applicability test and for the dialog. DoUI checks the source,
 * then asks whether migration is refused, and only then lets the user choose a target. It changes
 * no model itself: it returns a kind whose callback later finds the target in the model copy,
 * plans the job there and creates the pending operation.
 */
#include "CMigrateOSController.h"

#include <QCoreApplication>

#include "CMigrateOSDialog.h"
#include "CMigrateOSPendingOperation.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "CopyPlanning.h"
#include "DeviceItems.h"
#include "ItemFacts.h"

namespace panelhost {

// A partition flagged as boot decides at once; the first disk with only a system flag is
// remembered as fallback. With the system flag on disk 0 and the boot flag on disk 1, the result
// is disk 1.
IManagerItem* CMigrateOSController::SystemDisk(IManager* model) {
    IManagerItem* withBootManager = nullptr;
    CMomPtr<IIterator> disks(model ? model->GetDisks() : nullptr);
    while (IObject* object = disks ? disks->Next() : nullptr) {
        auto* disk = InterfaceCast<IManagerItem>(object);
        for (IManagerItem* part : AllocatedPartitionsOf(disk)) {
            auto* flags = Facet<IPartitionBootInfo>(part);
            if (flags && flags->IsBoot()) return disk;
            if (flags && flags->IsSystem() && !withBootManager) withBootManager = disk;
        }
    }
    return withBootManager;
}

bool CMigrateOSController::IsApplicable(IManagerItem*) {
    IManager* model = CurrentModel();
    IManagerItem* system = SystemDisk(model);
    if (!system || !IsOnWritableBasicDisk(system)) return false;
    // The model is not null here, since SystemDisk finds no disk without one.
    CMomPtr<IIterator> disks(model->GetDisks());
    while (IObject* object = disks ? disks->Next() : nullptr)
        if (CMigrateOSDialog::IsTargetFor(InterfaceCast<IManagerItem>(object), system)) return true;
    return false;
}

IObject* CMigrateOSController::DoUI(QWidget* parent) {
    IManager* model = CurrentModel();
    IManagerItem* system = SystemDisk(model);
    if (!system || !IsOnWritableBasicDisk(system)) {
        CUIPublic::ShowMessage(
            2,
            QCoreApplication::translate("CMigrateOSController",
                                        "No disk of this computer holds a system that can be moved."),
            parent, QString(), 4, QString());
        return nullptr;
    }
    // What the boot repair must change on the source is checked before a target is chosen.
    const std::string refusal = MigrationRefusal(system);
    if (!refusal.empty()) {
        CUIPublic::ShowMessage(2, QString::fromStdString(refusal), parent, QString(), 4, QString());
        return nullptr;
    }
    CMigrateOSDialog dialog(parent, model, system);
    IManagerItem* target = dialog.Run();
    if (!target) return nullptr;
    // Read after Run and captured by value below, because the dialog is gone by the time the
    // callback uses the sizes.
    const std::vector<int64_t> least = dialog.LeastBytes();
    return MakeOperationKind([system, target, least](IManager* copy, IManager* current) -> IPendingOperation* {
        // The chosen target belongs to the current model; the plan must change its counterpart in
        // the copy, while the source stays an item of the current model.
        IManagerItem* mine = copy->FindItem(current, target);
        copyengine::CopyJob job;
        if (!mine || !PlanMigration(current, system, copy, mine, &job, least)) return nullptr;
        return new CMomObject<CMigrateOSPendingOperation>(current, copy, system, mine, std::move(job));
    });
}

}  // namespace panelhost
