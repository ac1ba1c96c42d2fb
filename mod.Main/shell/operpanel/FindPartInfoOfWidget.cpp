/*
 * Builds a fresh snapshot of the item's parent disk on each call and copies out the first entry
 * that points to the item.
 */
#include "shell/operpanel/FindPartInfoOfWidget.h"

#include "DeviceModel.h"
#include "PartitionSnapshot.h"

void FindPartInfoOfWidget(PartInfo& out, IManagerItem* item) {
    if (!item || !item->GetParent()) return;
    CDiskPartInfo disk;
    disk.Reset();
    GetDiskPartInfo(disk, item->GetParent(), true);
    for (const PartInfo& entry : disk.partitions) {
        if (entry.item == item) {
            out = entry;
            return;
        }
    }
}
