// The pending operation of "Rebuild MBR" (4114): writes the standard MBR boot program (the one
// the disk-style conversion writes, bytes 0-439 of sector 0) in front of the disk's partition
// table, keeping the disk signature, the four entries and the boot mark. The model does not
// hold boot code, so both models show the same layout. Running it is one sector written once
// (or nothing when the code is already there); it refuses a sector 0 that is no MBR (no boot
// mark, or a protective entry of a GPT) and a disk another program changed since it was read.
#pragma once

#include "CPanelPendingOperation.h"
#include "DiskTableCodes.h"

namespace panelhost {

class CRebuildMbrPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CRebuildMbrPendingOperation"; }
    CRebuildMbrPendingOperation(IManager* source, IManager* target, IManagerItem* disk, IManagerItem* same);
    int Execute(MomProgressCallback progress, void* user) override;
};

}  // namespace panelhost
