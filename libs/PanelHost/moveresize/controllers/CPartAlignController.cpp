/*
 * Plans the alignment of a whole disk row by row and lists what would move before it is queued.
 * IsApplicable only looks for a misaligned partition that may move, while DoUI has PlanFor work
 * out the steps with the file systems' tools asked. Partitions that find no room are collected
 * separately and named in the dialog.
 */
#include "CPartAlignController.h"

#include <QCoreApplication>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "ItemFacts.h"
#include "LayoutChange.h"
#include "ModelRow.h"
#include "TargetText.h"
#include "texts/SizeFormat.h"

namespace panelhost::moveresize {

namespace {
struct AlignTexts {
    Q_DECLARE_TR_FUNCTIONS(CPartAlignController)
};

bool HasMovableMisaligned(const ModelRow& row) {
    for (size_t i = 0; i < row.row.parts.size(); ++i)
        if (row.items[i] && row.row.parts[i].movable && IsMisaligned(row.row, i)) return true;
    return false;
}

std::vector<RowSteps> PlanFor(IManagerItem* disk, bool askTools, std::vector<IManagerItem*>* skipped) {
    std::vector<RowSteps> plan;
    for (ModelRow& row : RowsOfDisk(disk, askTools)) {
        std::vector<size_t> left;
        RowSteps steps;
        // PlanAlignment fills left while it plans. A row whose moves cannot be put in order is
        // left out as a whole.
        if (!OrderSteps(row.row, PlanAlignment(row.row, &left), &steps.steps)) continue;
        for (size_t i : left)
            if (skipped && row.items[i]) skipped->push_back(row.items[i]);
        // Moved only now, because the loop above still reads the row's items.
        steps.row = std::move(row);
        // Rows without steps are dropped, so an empty plan means there is nothing to align; the
        // validator in DoUI relies on that.
        if (!steps.steps.empty()) plan.push_back(std::move(steps));
    }
    return plan;
}
}  // namespace

bool CPartAlignController::IsApplicable(IManagerItem* item) {
    // Works from a partition as well as from the disk; either way the whole disk is looked at.
    IManagerItem* disk = DiskOf(item);
    if (!disk || !IsOnWritableBasicDisk(item)) return false;
    for (const ModelRow& row : RowsOfDisk(disk, false))
        if (HasMovableMisaligned(row)) return true;
    return false;
}

IObject* CPartAlignController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item) || RefusedOnBlockedDisk(parent, {DiskNumberOf(item)})) return nullptr;
    IManagerItem* disk = DiskOf(item);
    std::vector<IManagerItem*> skipped;
    const std::vector<RowSteps> plan = PlanFor(disk, true, &skipped);
    COperationDialog dialog(parent, "AlignDialog", AlignTexts::tr("4K Alignment"), disk);
    dialog.AddTargetLine(disk);
    QStringList moved;
    for (const RowSteps& row : plan)
        for (const LayoutStep& step : row.steps) {
            const QString name = TargetName(row.row.items[step.slot]);
            const int64_t ss = SectorSizeOf(disk);
            const QString at = FormatSize(step.to.start * ss);
            // A step may also shrink the partition: from 206848 to 204800 sectors of 512 bytes
            // reads "becomes 1 MB smaller", in FormatSize's wording.
            moved << (step.to.count == step.from.count
                          ? AlignTexts::tr("%1 moves to the boundary at %2.").arg(name, at)
                          : AlignTexts::tr("%1 moves to the boundary at %2 and becomes %3 smaller.")
                                .arg(name, at, FormatSize((step.from.count - step.to.count) * ss)));
        }
    for (IManagerItem* left : skipped)
        moved << AlignTexts::tr("%1 stays: there is no room to align it.").arg(TargetName(left));
    dialog.AddText(moved.isEmpty() ? AlignTexts::tr("No partition of this disk can be aligned.") : moved.join('\n'));
    dialog.SetMainButton(CBPPopWnd::Ok, AlignTexts::tr("Align"));
    // Asking the tools can leave nothing to do although IsApplicable agreed; the dialog then still
    // shows the reasons but cannot be accepted.
    dialog.SetValidator([has = !plan.empty()] {
        return has ? QString() : AlignTexts::tr("There is nothing this program can align on this disk.");
    });
    if (!dialog.Run()) return nullptr;
    // The kind holds its own copy of the plan, which covers all the rows, so the whole disk is
    // aligned by one operation.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        return BuildLayoutChange(kOpCodeAlignDisk, copy, current, disk, plan);
    });
}

}  // namespace panelhost::moveresize
