/*
 * Replays a plan on the copy model while collecting one engine request per step. Each item is
 * taken from the current model and mapped to its counterpart in the copy, so requests are built
 * from the old places while the copy takes the new ones.
 */
#include "LayoutChange.h"

#include "CMoveResizePendingOperation.h"
#include "ItemFacts.h"

namespace panelhost::moveresize {

IPendingOperation* BuildLayoutChange(int code, IManager* copy, IManager* current, IManagerItem* item,
                                     const std::vector<RowSteps>& plan) {
    IManagerItem* affected = copy && item ? copy->FindItem(current, item) : nullptr;
    if (!affected) return nullptr;
    std::vector<CMoveResizePendingOperation::Step> steps;
    for (const RowSteps& row : plan) {
        for (const LayoutStep& step : row.steps) {
            IManagerItem* before = row.row.items[step.slot];
            IManagerItem* mine = before ? copy->FindItem(current, before) : nullptr;
            auto* editor = Facet<IPartitionExtentEditor>(mine);
            // A null return here leaves the extents set by earlier steps in the copy.
            if (!editor || !editor->SetExtent(step.to.start, step.to.count)) return nullptr;
            steps.push_back({RequestFor(before, step.to.start, step.to.count), mine});
        }
    }
    if (steps.empty()) return nullptr;
    // Runs once, after the last extent is set.
    if (auto* partitions = Facet<IPartitionManager>(DiskOf(affected))) partitions->Refresh();
    return new CMomObject<CMoveResizePendingOperation>(code, current, copy, item, affected, std::move(steps));
}

}  // namespace panelhost::moveresize
