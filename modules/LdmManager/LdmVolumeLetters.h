// The drive letter each dynamic volume gets: the one its database's hint names (the letter
// Windows last gave it, which Windows gives it again) unless another volume already holds it;
// a disk-table sidecar's Letter in the section of one of its members wins over the hint. A volume
// that cannot be read for want of members is not mounted and gets none.
#pragma once

#include <vector>

#include "LdmDiskReader.h"
#include "platform/DiskTable.h"

namespace ldm {

// Sets `letter` of every volume of `scan`. `disks` are the table's disks (their sidecars), `volumes`
// the volume table's (basic) volumes, whose letters are taken. Among dynamic volumes a sidecar's
// letter comes first, then hints in the scan's order.
void GiveVolumeLetters(LdmScan* scan, const std::vector<platform::DiskRecord>& disks,
                       const std::vector<platform::VolumeRecord>& volumes);

}  // namespace ldm
