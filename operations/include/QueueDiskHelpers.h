// The disk helper the queue's item identity needs of the auxiliary services.
#pragma once

#include "DwOperationsExport.h"

struct IManagerItem;

// IDiskEntry::GetDiskNumber of the item's disk (its parent, or the item itself); -1 for a
// null item or when that disk answers no IDiskEntry.
DWOPS_EXPORT int GetDiskNumber(IManagerItem* item);
