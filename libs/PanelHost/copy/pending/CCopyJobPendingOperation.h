// CCopyJobPendingOperation: the base of the pending operations that copy file systems (clone a
// partition, clone a disk, migrate the system): it holds the CopyJob planned when the operation
// was queued and runs it when the queue is applied. The job keeps its record beside the target
// disk while it runs, so an apply that is interrupted can be finished at the next start. Once
// the job is done, a copy placed in more room than its source had grows its file system to fill
// it (the resizer's own journal covers that step). A copy whose file system cannot be grown here
// keeps its size; when the resizer refuses, the operation fails with that reason although the
// copy is whole.
#pragma once

#include <QCoreApplication>

#include "CPanelPendingOperation.h"
#include "CCopyJobRunner.h"
#include "CopyJob.h"

namespace panelhost {

class CCopyJobPendingOperation : public CPanelPendingOperation {
    Q_DECLARE_TR_FUNCTIONS(CCopyJobPendingOperation)
public:
    CCopyJobPendingOperation(int code, IManager* source, IManager* target, IManagerItem* targetItem,
                             IManagerItem* affectedItem, copyengine::CopyJob job)
        : CPanelPendingOperation(code, source, target, targetItem, affectedItem), m_job(std::move(job)) {}

    int Execute(MomProgressCallback progress, void* user) override;
    const copyengine::CopyJob& Job() const { return m_job; }

private:
    copyengine::CopyJob m_job;
};

// The resizer on a staged copy, for the engine (a copy made smaller than its source).
copyengine::CCopyJobRunner::Shrinker CopyShrinker();
// Runs a job as a pending operation: 0, or the library's failure code of what went wrong.
int RunCopyJob(const copyengine::CopyJob& job);
// Grows the file systems of a finished job's copies to their partitions: 0 or the resizer's
// failure code (the copy is then whole at its source's size).
int GrowCopies(const copyengine::CopyJob& job);

}  // namespace panelhost
