// Whether a disk that shows no partition still holds file systems, as a disk whose partition
// table was lost or zeroed does: the partition-recovery search (the one the recovery wizard
// runs) over the disk as it lies now, outside its table (the whole disk when it has none).
// The search reads only the first sectors of each place a partition may begin and skips over
// every file system it finds, so a disk of partitions whose table was lost shows them at once;
// it stops after a bounded number of reads, so that a large empty disk costs little (its first
// few hundred MB are looked at). Reads only; any thread.
#pragma once

#include "DeviceItems.h"

namespace panelhost {

// The file systems the search finds outside the disk's table; 0 when none, or when the disk
// cannot be read.
int LostFileSystemsOn(IManagerItem* disk);

}  // namespace panelhost
