// Texts that name the disk, partition or free space an operation acts on, for the titles and
// the first lines of the operation dialogs and for confirmations and refusals.
#pragma once

#include <QString>

class IManagerItem;

namespace panelhost {

// Short name: "Disk 1", "D: on Disk 1", "Partition 2 on Disk 1", "Unallocated space on Disk 1".
QString TargetName(IManagerItem* item);
// Full description: the short name with the label, file system and size
// ("D: \"DATA\" on Disk 1 - NTFS, 12.00 GB"; "Disk 1 - 32.00 GB, MBR").
QString TargetDescription(IManagerItem* item);

}  // namespace panelhost
