// The pending operation of "Convert to Logical" (4120) and "Convert to Primary" (4121): the
// disk's table as the target model holds it (the partition in its new kind, the extended
// container grown or shrunk), then the hidden-sectors field of the partition's FAT or NTFS boot
// sector and its backup (the partition's start for a primary partition, its distance from its
// boot record for a logical one). The partition's data does not move. What both writes may
// overwrite (the MBR, the boot records of the logical partitions, the partition's boot sector
// and its backups) is saved in the disk's write record first, so a kill at any write leaves the
// old state, the new one, or a record from which the next start puts the old one back.
#pragma once

#include "CPanelPendingOperation.h"
#include "DiskTableCodes.h"

namespace panelhost {

class CPartitionKindPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CPartitionKindPendingOperation"; }
    CPartitionKindPendingOperation(bool toLogical, IManager* source, IManager* target, IManagerItem* partition,
                                   IManagerItem* changed);
    int Execute(MomProgressCallback progress, void* user) override;
};

}  // namespace panelhost
