// The snapshot of one partition or unallocated item, shared by the disk list, the disk map
// and the right-hand operation panel.
#pragma once

struct IManagerItem;
struct PartInfo;

// Copies the entry of the item's disk snapshot (unallocated space included) whose item is
// `item` into `out`. A null item, a disk item or an item not found leaves `out` unchanged;
// callers pass a fresh PartInfo.
void FindPartInfoOfWidget(PartInfo& out, IManagerItem* item);
