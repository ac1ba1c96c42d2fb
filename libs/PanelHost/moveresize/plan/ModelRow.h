// The row of partitions (LayoutPlan.h) a partition of the device model lies in, with each
// partition's limits: the primary partitions of its disk (the extended container stands among
// them as a partition that cannot move) or the logical partitions of the container. Limits come
// from the size rules and, when asked for, from the file system's own tool (which reads the disk:
// call it from a controller before its dialog, never while painting). Also builds the engine's
// request for a partition's new place. GUI thread; the items point into the model they came from.
#pragma once

#include <QString>
#include <vector>

#include "DeviceItems.h"
#include "LayoutPlan.h"
#include "MoveResizeRequest.h"

namespace panelhost::moveresize {

struct ModelRow {
    Row row;
    std::vector<IManagerItem*> items;   // one per slot; null for the extended container
    std::vector<QString> fixedReasons;  // per slot: why its size cannot change (empty when it can)

    // The slot of an item, or -1.
    int SlotOf(IManagerItem* item) const;
};

// The row `partition` lies in; false for an item that is no allocated partition of a basic disk.
// askTools: the file systems' tools say how far they can shrink (reads the disk).
bool RowOf(IManagerItem* partition, bool askTools, ModelRow* out);
// Every row of a disk (primaries first, then the logical partitions when there are any).
std::vector<ModelRow> RowsOfDisk(IManagerItem* disk, bool askTools);

// The engine's request for moving `partition` (of the model before the change) to a new place.
MoveResizeRequest RequestFor(IManagerItem* partition, int64_t newStart, int64_t newCount);

}  // namespace panelhost::moveresize
