// The form a group's records take, as the Windows that made the group writes them, read from the
// group's own database so that a writer adds and changes records in that form:
//  - Windows Server 2008 R2: partition records carry the flag 0x40, the 64-bit value after a
//    volume's commit id is 0, and a disk record keeps the transaction that added the disk (below
//    the commit id of every volume on the disk);
//  - Windows Server 2003 R2: partition records carry no 0x40, a volume keeps after its commit id
//    the transaction before it, and a disk record follows the disk's partitions: it holds the
//    transaction of the newest partition put on it (still below the newest volume on it).
// Disk records of both forms are revision 3 (a 2003 R2 one also names the disk's device, which
// makes it span two VBLK entries); a new group takes the 2008 R2 form.
#pragma once

#include <cstdint>

#include "LdmDatabase.h"

namespace ldm {

struct GroupForm {
    uint8_t partitionFlags = 0x40;  // a partition record's flags besides 0x08 (it has a column index)
    bool volumeKeepsPrevious = false;
    bool diskFollowsPartitions = false;

    // The 64-bit value a new volume record of commit `commit` holds after its commit id.
    uint64_t AfterCommit(uint64_t commit) const { return volumeKeepsPrevious && commit > 0 ? commit - 1 : 0; }
};

// The form of the group whose database `disk` holds: its partition and volume records' from the
// records, and where it has none, from its private header's version (2.11 for 2003 R2, 2.12 for
// 2008 R2), as its disk records' is.
GroupForm FormOfGroup(const LdmMetadata& disk);

}  // namespace ldm
