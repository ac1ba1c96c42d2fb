// Turns planned steps into the pending operation: applies each step to the model copy in the
// planned order (the model refuses a place that meets another partition, so the order matters)
// and builds the engine's request for each from the model before the change. Null when the copy
// refuses a step. GUI thread, inside an operation kind's builder.
#pragma once

#include <vector>

#include "DeviceItems.h"
#include "LayoutPlan.h"
#include "ModelRow.h"
#include "PendingOperation.h"

namespace panelhost::moveresize {

struct RowSteps {
    ModelRow row;  // items of the current model
    std::vector<LayoutStep> steps;
};

// item: what the operation is about (a partition or a disk) in the current model.
IPendingOperation* BuildLayoutChange(int code, IManager* copy, IManager* current, IManagerItem* item,
                                     const std::vector<RowSteps>& plan);

}  // namespace panelhost::moveresize
