/*
 * Offers the rebuild of a disk's boot code, asks for confirmation and returns a factory for the
 * pending operation. DoUI tests the selection again, adds the warnings that fit the disk, and
 * returns null when the user declines. Writing sector 0 is left to the operation.
 */
#include "CRebuildMbrController.h"

#include "COperationDialog.h"
#include "COperationKind.h"
#include "CRebuildMbrPendingOperation.h"
#include "CUIPublic.h"
#include "DiskContents.h"
#include "ItemFacts.h"

namespace panelhost {

bool CRebuildMbrController::IsApplicable(IManagerItem* item) {
    // The type is compared whole, not by bit, so a disk that also carries the dynamic flag does
    // not match.
    return IsDisk(item) && IsOnWritableBasicDisk(item) && DiskTypeOf(item) == devmodel::kDiskMbr;
}

IObject* CRebuildMbrController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    COperationDialog dialog(parent, "RebuildMbrDialog", tr("Rebuild MBR"), item);
    dialog.AddTargetLine(item);
    dialog.AddText(
        tr("The standard boot code is written in front of the partition table of this disk. The "
           "partition table and the disk signature stay as they are."));
    if (CUIPublic::HasGrubBootCode(item))
        dialog.AddWarning(
            tr("This disk starts GRUB. After the rebuild the systems GRUB starts may no longer start "
               "from this disk."));
    bool active = false;
    for (IManagerItem* part : AllocatedEntriesOf(item))
        if (auto* entry = Facet<IPartitionEntry>(part)) active = active || entry->IsActive();
    if (!active)
        dialog.AddWarning(
            tr("No partition of this disk is active: the boot code will have nothing to start until "
               "one is set active."));
    dialog.AddText(tr("Rebuild the MBR?"));
    dialog.SetMainButton(CBPPopWnd::Yes);
    if (!dialog.Run()) return nullptr;
    // The factory outlives this call, so it captures the item pointer by value. Without a
    // counterpart of the disk in the copied model it yields no operation.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy->FindItem(current, item);
        if (!mine) return nullptr;
        return new CMomObject<CRebuildMbrPendingOperation>(current, copy, item, mine);
    });
}

}  // namespace panelhost
