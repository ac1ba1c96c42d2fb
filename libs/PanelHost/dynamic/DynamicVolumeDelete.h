// The dynamic-disk side of Delete: which entries are a dynamic volume that can be deleted, and
// the dialog that confirms the deletion of the whole volume (every member on every disk) and
// yields the operation kind that queues it.
#pragma once

#include "DeviceItems.h"

class QWidget;

namespace panelhost {

// An entry of a dynamic volume (any kind) on an online, writable dynamic disk, neither boot nor
// system volume.
bool IsDeletableDynamicVolume(IManagerItem* item);

// Confirms deleting the volume of `item` (refused in words when the group's disks cannot be
// changed now) and answers the operation kind, or null when the user declined.
IObject* RunDeleteVolume(QWidget* parent, IManagerItem* item);

}  // namespace panelhost
