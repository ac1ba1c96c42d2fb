/*
 * Lets the user place and size one partition within the room its neighbours leave. StateOf turns a
 * slot into the state the dialog's map works on; IsApplicable looks in it for any freedom to
 * change, and DoUI hands it to the dialog and reads the chosen start and count back from it. The
 * result is a single step from the old place to the new one.
 */
#include "CMoveResizeController.h"

#include "CMoveResizeDialog.h"
#include "COperationKind.h"
#include "ItemFacts.h"
#include "LayoutChange.h"
#include "ModelRow.h"

namespace panelhost::moveresize {

namespace {
// The map's state for the partition of slot i: the room between its neighbours and its limits.
ExtentMapState StateOf(const ModelRow& row, size_t i) {
    const Slot& s = row.row.parts[i];
    ExtentMapState state;
    // The first and last slots have no neighbour on one side and are bounded by the row itself.
    state.lo = i > 0 ? row.row.parts[i - 1].End() : row.row.lo;
    state.hi = i + 1 < row.row.parts.size() ? row.row.parts[i + 1].Front() : row.row.hi;
    state.start = s.start;
    state.count = s.count;
    state.used = s.used;
    state.minCount = s.minCount;
    state.maxCount = s.maxCount;
    state.lead = s.lead;
    state.alignment = row.row.alignment;
    state.resizable = s.minCount < s.count || s.maxCount > s.count;
    return state;
}
}  // namespace

bool CMoveResizeController::IsApplicable(IManagerItem* item) {
    ModelRow row;
    if (!IsAllocatedPartition(item) || !RowOf(item, false, &row)) return false;
    const int i = row.SlotOf(item);
    if (!row.row.parts[size_t(i)].movable) return false;
    const ExtentMapState state = StateOf(row, size_t(i));
    // A partition of fixed size can still move when the room exceeds its lead plus its size: with
    // no lead, 1000 sectors in a room of 1200 qualify, in a room of 1000 they do not.
    return state.resizable || state.hi - state.lo - state.lead > state.count;
}

IObject* CMoveResizeController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item) || RefusedOnBlockedDisk(parent, {DiskNumberOf(item)})) return nullptr;
    ModelRow row;
    if (!RowOf(item, true, &row)) return nullptr;
    const size_t slot = size_t(row.SlotOf(item));
    ExtentMapState state = StateOf(row, slot);
    if (!CMoveResizeDialog::Run(parent, item, SectorSizeOf(item), row.fixedReasons[slot], state)) return nullptr;
    RowSteps plan;
    plan.row = row;
    // The old place comes from the row, since the state now holds the new one.
    plan.steps.push_back({slot, {row.row.parts[slot].start, row.row.parts[slot].count}, {state.start, state.count}});
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        return BuildLayoutChange(kOpCodeMoveResize, copy, current, item, {plan});
    });
}

}  // namespace panelhost::moveresize
