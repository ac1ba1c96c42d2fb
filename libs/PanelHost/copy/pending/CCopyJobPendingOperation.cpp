#include "CCopyJobPendingOperation.h"

#include "CCopyJobRunner.h"
#include "DiskWriter.h"

namespace panelhost {

int RunCopyJob(const copyengine::CopyJob& job) {
    copyengine::CCopyJobRunner runner(job);
    switch (runner.Run(nullptr)) {
    case copyengine::CCopyJobRunner::kOk:
        return 0;
    case copyengine::CCopyJobRunner::kReadFailed:
        return kFailDiskRead;
    case copyengine::CCopyJobRunner::kDiskChanged:
        return kFailDiskChanged;
    default:
        return kFailDiskWrite;
    }
}

int CCopyJobPendingOperation::Execute(MomProgressCallback, void*) { return RunCopyJob(m_job); }

}  // namespace panelhost
