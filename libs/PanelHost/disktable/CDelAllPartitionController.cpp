#include "CDelAllPartitionController.h"

#include <QStringList>

#include "CEmptyTablePendingOperation.h"
#include "COperationDialog.h"
#include "COperationKind.h"
#include "DiskContents.h"
#include "ItemFacts.h"
#include "SizeFormat.h"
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
    int64_t total = 0;
    for (IManagerItem* part : partitions) {
        lines << TargetDescription(part);
        if (auto* entry = Facet<IPartitionEntry>(part)) total += entry->GetSectorCount() * int64_t(SectorSizeOf(part));
    }
    // What goes, with its size in all: the partitions' bytes summed, then rounded once, so that it
    // reads as the list does (the disk's own size above is more than its partitions take).
    const QString heading =
        partitions.size() == 1
            ? tr("This partition (%1) is deleted:").arg(FormatSize(total))
            : tr("These %1 partitions (%2 in all) are deleted:").arg(partitions.size()).arg(FormatSize(total));
    dialog.AddText(heading + QLatin1Char('\n') + lines.join('\n'));
    dialog.AddWarning(partitions.size() == 1 ? tr("Delete it? All data on it will be lost.")
                                             : tr("Delete them all? All data on them will be lost."));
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
