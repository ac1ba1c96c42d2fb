// The dynamic-disk side of Create: which free space of a dynamic disk can take a new simple
// volume (free space of the data area, as the group's database has it), and the dialog that
// chooses its size, file system, label and letter and yields the operation kind that queues it.
#pragma once

#include "DeviceItems.h"

class QWidget;

namespace panelhost {

// Free space of an online, writable dynamic disk that holds at least 1 MiB of its data area's
// free space.
bool IsCreatableDynamicSpace(IManagerItem* item);

// Runs the create dialog for the free space `item` (refused in words when the group's disks
// cannot be changed now) and answers the operation kind, or null when the user cancelled.
IObject* RunCreateVolume(QWidget* parent, IManagerItem* item);

}  // namespace panelhost
