// What a disk item of the device model holds, as the disk-table controllers and the
// inspection windows ask it: its partitions, whether it carries the running system, its table
// state, and the model the queue started from.
#pragma once

#include <vector>

#include "DeviceItems.h"

namespace panelhost {

// The disk's allocated partitions in disk order.
std::vector<IManagerItem*> AllocatedEntriesOf(IManagerItem* disk);
// Every item of the disk (partitions and unallocated stretches) in disk order.
std::vector<IManagerItem*> EntriesOf(IManagerItem* disk);
// True when a partition of the item's disk holds the boot manager or the running system.
bool DiskHoldsBootOrSystem(IManagerItem* item);
// devmodel::TableStateBits of the item's disk (kTableSound without the facet).
unsigned TableStateOf(IManagerItem* item);
// The disk's table could not be read: it shows as one stretch and nothing of it is trusted.
bool HasDamagedTable(IManagerItem* item);
// The disk carries no partition table at all.
bool HasNoTable(IManagerItem* item);
// An online, writable disk that is not dynamic (its table may be missing or damaged).
bool IsWritableDisk(IManagerItem* item);

// The model the disks hold now: the model before the first queued operation, or the current
// one when nothing is queued. An item of the current model that lies there unchanged (same
// disk, start, size, type and file system) is the same on the disk as in the views.
IManager* OnDiskModel();
// The item of the on-disk model that `item` stands for when it is unchanged there; null when
// a queued operation changed or made it.
IManagerItem* OnDiskTwin(IManagerItem* item);

}  // namespace panelhost
