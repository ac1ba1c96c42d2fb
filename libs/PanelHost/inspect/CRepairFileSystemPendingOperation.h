// The pending operation a file-system check queues when it found errors and the user asked for
// a repair: the field's repairer (fsck.fat -a, ntfsfix) runs on a private sparse copy of the
// partition (neither can be pointed at an offset and its writes known beforehand);
// then only the bytes it changed are written back, through the disk's write record, which saves
// what they overwrite first: a kill at any write leaves the old file system, the repaired one,
// or a record from which the next start puts the old bytes back. A repair the tool reports as
// failed, or after which the file system still does not check clean, writes nothing. The model
// does not change (the copy stays as it was). Its code is this library's own (the catalogue has
// none for a repair, and no merge rule names it).
#pragma once

#include "CPanelPendingOperation.h"

namespace panelhost {

constexpr int kOpCodeRepairFileSystem = 4144;

class CRepairFileSystemPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CRepairFileSystemPendingOperation"; }
    CRepairFileSystemPendingOperation(IManager* source, IManager* target, IManagerItem* partition, IManagerItem* same);
    int Execute(MomProgressCallback progress, void* user) override;

    // Repairs the file system (devmodel code) of `sectors` sectors from `firstSector` of disk
    // `diskNumber` in place; 0 or a failure code. Bytes written back go to *written when given.
    static int Repair(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem,
                      uint64_t* written = nullptr);
};

}  // namespace panelhost
