#include "CDelAllPartitionController.h"

#include <QStringList>

#include "CEmptyTablePendingOperation.h"
#include "COperationDialog.h"
#include "COperationKind.h"
#include "DiskContents.h"
#include "ItemFacts.h"
#include "TargetText.h"

namespace panelhost {

bool CDelAllPartitionController::IsApplicable(IManagerItem* item) {
    return IsDisk(item) && IsOnWritableBasicDisk(item) && !DiskHoldsBootOrSystem(item) &&
           !AllocatedEntriesOf(item).empty();
}

IObject* CDelAllPartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const std::vector<IManagerItem*> partitions = AllocatedEntriesOf(item);
    COperationDialog dialog(parent, "DeleteAllDialog", tr("Delete All"), item);
    dialog.AddTargetLine(item);
    QStringList lines;
    for (IManagerItem* part : partitions) lines << TargetDescription(part);
    dialog.AddText(lines.join('\n'));
    dialog.AddWarning(
        tr("Delete all %n partition(s) of this disk? All data on them will be lost.", nullptr, int(partitions.size())));
    dialog.SetMainButton(CBPPopWnd::Yes);
    if (!dialog.Run()) return nullptr;

    const int style = DiskTypeOf(item) & (devmodel::kDiskGpt | devmodel::kDiskMbr);
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy->FindItem(current, item);
        IDeviceManagerModule* module = DeviceModule();
        // The disk's own style again: an empty table that keeps the disk's identity.
        if (!mine || !module || !module->ConvertDiskType(mine, style)) return nullptr;
        return new CMomObject<CEmptyTablePendingOperation>(kOpCodeDeleteAll, current, copy, item, mine);
    });
}

}  // namespace panelhost
