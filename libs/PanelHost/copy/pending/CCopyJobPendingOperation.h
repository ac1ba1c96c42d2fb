// CCopyJobPendingOperation: the base of the pending operations that copy file systems (clone a
// partition, clone a disk, migrate the system): it holds the CopyJob planned when the operation
// was queued and runs it when the queue is applied. The job keeps its record beside the target
// disk while it runs, so an apply that is interrupted can be finished at the next start.
#pragma once

#include "CPanelPendingOperation.h"
#include "CopyJob.h"

namespace panelhost {

class CCopyJobPendingOperation : public CPanelPendingOperation {
public:
    CCopyJobPendingOperation(int code, IManager* source, IManager* target, IManagerItem* targetItem,
                             IManagerItem* affectedItem, copyengine::CopyJob job)
        : CPanelPendingOperation(code, source, target, targetItem, affectedItem), m_job(std::move(job)) {}

    int Execute(MomProgressCallback progress, void* user) override;
    const copyengine::CopyJob& Job() const { return m_job; }

private:
    copyengine::CopyJob m_job;
};

// Runs a job as a pending operation: 0, or the library's failure code of what went wrong.
int RunCopyJob(const copyengine::CopyJob& job);

}  // namespace panelhost
