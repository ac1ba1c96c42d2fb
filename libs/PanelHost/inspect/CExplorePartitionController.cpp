/*
 * Opens the explorer window on the selected partition, handing it the disk number, sector range
 * and file system code that the reading needs.
 */
#include "CExplorePartitionController.h"

#include "CExplorerDialog.h"
#include "CPartitionBrowser.h"
#include "DiskContents.h"
#include "ItemFacts.h"

namespace panelhost {

// CanBrowse keeps the choice of file systems with the browser, so the offer follows what the
// browser can open.
bool CExplorePartitionController::IsApplicable(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    return IsAllocatedPartition(item) && disk && disk->IsOnline() && CPartitionBrowser::CanBrowse(FileSystemOf(item)) &&
           OnDiskTwin(item);
}

IObject* CExplorePartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    auto* entry = Facet<IPartitionEntry>(item);
    CExplorerDialog dialog(parent, item, DiskNumberOf(item), entry->GetStartSector(), entry->GetSectorCount(),
                           FileSystemOf(item));
    dialog.Run();
    return nullptr;
}

}  // namespace panelhost
