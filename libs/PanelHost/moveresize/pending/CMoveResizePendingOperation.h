// CMoveResizePendingOperation: partitions of one disk moved and/or resized, one after another,
// by the move engine (each step finished or rolled back at the next start when a run is killed).
// The one pending operation of Move/Resize (code 4100, one step), 4K Alignment (4131), Allocate
// Space (4140), Adjust disk layout (4143) and the automatic adjustment (4139).
// Owner: the operation manager's queue; built on the GUI thread by a controller, on the model copy
// the steps were already applied to; Execute runs on the queue's worker thread.
// Decided here:
//  - the steps run in the order given (the planner's order, which never writes over a partition
//    that has not moved yet); a failed step stops the run, the steps before it stay done;
//  - after each step the table must list the partition at its new place and the file system and
//    label the model predicts must be found there, or the operation fails with kFailVerify;
//  - a Move/Resize queued after a Move/Resize of the same partition merges into one step from the
//    first one's old place to the second one's new place.
#pragma once

#include <QString>
#include <vector>

#include "CPanelPendingOperation.h"
#include "MoveResizeRequest.h"

namespace panelhost::moveresize {

class CMoveResizePendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CMoveResizePendingOperation"; }

    struct Step {
        MoveResizeRequest request;
        IManagerItem* result = nullptr;  // the partition in the target model
    };

    // item: the partition (or, for a plan over a disk, the disk) in the source model; affected: the
    // same in the target model.
    CMoveResizePendingOperation(int code, IManager* source, IManager* target, IManagerItem* item,
                                IManagerItem* affected, std::vector<Step> steps);

    int Execute(MomProgressCallback progress, void* user) override;
    IPendingOperation* MergeWith(IPendingOperation* last, IPendingOperation* next) override;

    const std::vector<Step>& Steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

}  // namespace panelhost::moveresize
