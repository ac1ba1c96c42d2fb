// CConvertDiskStyleController: "Convert to GPT" (toGpt) and "Convert to MBR" of a basic disk.
// Offered for every basic disk of the other style; when chosen it first plans the conversion
// with the engine (nothing is written): a conversion the engine would refuse is refused here,
// in words, before anything is queued. Otherwise the confirmation says what the conversion
// does: on a system disk which partition gets the boot files, for GPT to MBR which partitions
// are left out (the EFI system and reserved partitions, with their size and whether they hold
// files) and which become logical. The queued operation's model shows the disk as the engine
// plans it: every partition it keeps, at its place, with its new type (GPT data or EFI system
// partition; primary or logical with the MBR type byte, active, hidden), file system, label,
// drive letter and flags. GUI thread; the model copy is built on the operation manager's thread.
#pragma once

#include <vector>

#include "COperationControllerBase.h"

struct DiskStylePlan;

namespace panelhost {

class CConvertDiskStyleController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CConvertDiskStyleController"; }
    CConvertDiskStyleController(std::string name, bool toGpt)
        : COperationControllerBase(std::move(name)), m_toGpt(toGpt) {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

    // Lays the planned partitions out on a disk of a model copy, which becomes a disk of the
    // target style holding them alone; false when the model refused a partition.
    static bool ApplyPlanToModel(IManagerItem* disk, const DiskStylePlan& plan);

private:
    bool m_toGpt;
};

}  // namespace panelhost
