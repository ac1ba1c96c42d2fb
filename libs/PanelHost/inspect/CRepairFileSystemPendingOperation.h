// The pending operation a file-system check queues when it found errors and the user asked for
// a repair: the field's repairer (fsck.fat -a, ntfsfix) runs where the partition lies, through
// the resize guard's window onto it, which writes only the blocks whose bytes change and saves
// their old bytes in the disk's undo journal first (as a resize does): a kill at any write
// leaves the old file system, the repaired one, or a journal from which the next start puts
// the old bytes back. A repair the tool reports as failed, after which the file system does not
// check sound, or whose journal cannot be removed (the next start would put it back), is put back
// and fails. The model does not change. Its code is this library's own (the catalogue has
// none for a repair, and no merge rule names it).
#pragma once

#include "CPanelPendingOperation.h"
#include "PanelHost.h"

namespace panelhost {

constexpr int kOpCodeRepairFileSystem = 4144;

class CRepairFileSystemPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CRepairFileSystemPendingOperation"; }
    CRepairFileSystemPendingOperation(IManager* source, IManager* target, IManagerItem* partition, IManagerItem* same);
    int Execute(MomProgressCallback progress, void* user) override;

    // Repairs the file system (devmodel code) of `sectors` sectors from `firstSector` of disk
    // `diskNumber` in place; 0 or a failure code.
    PANELHOST_EXPORT static int Repair(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem);
};

}  // namespace panelhost
