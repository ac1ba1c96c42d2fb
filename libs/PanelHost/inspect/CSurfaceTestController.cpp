/*
 * Offers the surface test and works out the sectors it covers, with m_wholeDisk choosing between a
 * disk and a partition both in the test for applicability and in the range.
 */
#include "CSurfaceTestController.h"

#include "CSurfaceTestDialog.h"
#include "ItemFacts.h"

namespace panelhost {

bool CSurfaceTestController::IsApplicable(IManagerItem* item) {
    // A partition is judged by the disk it lies on, which must be online.
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    if (!disk || !disk->IsOnline()) return false;
    return m_wholeDisk ? IsDisk(item) : IsAllocatedPartition(item);
}

IObject* CSurfaceTestController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    int64_t first = 0, sectors = 0;
    if (m_wholeDisk) {
        // `first` stays 0, so the range is the whole disk.
        sectors = Facet<IDiskEntry>(item)->GetTotalSectors();
    } else {
        auto* entry = Facet<IPartitionEntry>(item);
        first = entry->GetStartSector();
        sectors = entry->GetSectorCount();
    }
    CSurfaceTestDialog dialog(parent, item, DiskNumberOf(item), first, sectors, SectorSizeOf(item));
    dialog.Start();
    dialog.Run();
    return nullptr;
}

}  // namespace panelhost
