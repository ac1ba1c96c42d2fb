// The operation manager: running the queue with progress, retry query, pause between
// tasks and task log; a failing task stops the run.

#include "COperationManager.h"
#include "CPendingOperationComposition.h"
#include "LogWriter.h"
#include "OperationHost.h"

namespace {
// The system is asked to stay awake while the queue runs. The image stand-in has no
// sleep to hold off, so nothing is done.
void KeepSystemAwake() {}

class ProgressReporter {
public:
    ProgressReporter(MomProgressCallback callback, void* context) : m_callback(callback), m_context(context) {}
    void Report(int32_t stage, int64_t value) {
        m_record.stage = stage;
        m_record.value = value;
        if (m_callback) m_latest = m_callback(&m_record, m_context);
    }
    void ReportStage(int32_t stage) {
        m_record.stage = stage;
        if (m_callback) m_latest = m_callback(&m_record, m_context);
    }
    // The retry question: the callback gets the operation in place of the context.
    int AskRetry(IPendingOperation* op) {
        m_record.stage = kStageRetryQuery;
        if (!m_callback) return kOpAskRetry;
        m_latest = m_callback(&m_record, op);
        return m_latest;
    }
    int Latest() const { return m_latest; }

private:
    MomProgressCallback m_callback;
    void* m_context;
    MomProgressRecord m_record;
    int m_latest = 0;
};
}  // namespace

bool COperationManager::SkipsRetryQuery(int code) {
    if (code == kOpCodeFormatVolume) return true;
    Lock lock(m_mutex);
    for (const Entry& entry : m_done) {
        if (!entry.operation) continue;
        int queued = entry.operation->GetOperationCode();
        if (queued == kOpCodeRecoverSingle || queued == kOpCodeRecover) return true;
    }
    return false;
}

int COperationManager::ExecuteOperations(MomProgressCallback progress, void* user) {
    ProgressReporter reporter(progress, user);
    int result = kOpSuccess;
    bool deferred = false;
    int64_t finished = 0;

    reporter.Report(kStageTotal, GetCount());
    m_executing = true;
    reporter.Report(kStageFinished, 0);
    KeepSystemAwake();

    for (;;) {
        // The next task is the first entry with an operation: entries that succeeded
        // have been taken off the front, so entries queued meanwhile run in turn.
        CMomPtr<IPendingOperation> op;
        int entryCode = 0;
        {
            Lock lock(m_mutex);
            auto it = m_done.begin();
            while (it != m_done.end()) {
                if (!it->operation) {
                    ++it;
                    continue;
                }
                if (it->operation->GetOperationCode() == kOpCodeNull) {
                    if (CPendingOperationComposition* pair = AsComposition(it->operation.Get()))
                        m_stepFlags.erase(pair->GetFirst());
                    m_stepFlags.erase(it->operation.Get());
                    it = m_done.erase(it);
                    continue;
                }
                break;
            }
            if (it == m_done.end()) break;
            op = it->operation;
            entryCode = op->GetOperationCode();
        }

        const int code = entryCode;
        reporter.Report(kStageTaskStart, code);
        reporter.Report(kStageOperation, static_cast<int64_t>(reinterpret_cast<intptr_t>(op.Get())));
        const char* name = op->GetName();
        CLogWriter::Log("===========================Start Task====================");
        CLogWriter::Log("Operation Code: %d, Operation Name: %s", code, name ? name : "");

        result = op->Execute(progress, user);
        if (result == kOpAskRetry && !SkipsRetryQuery(code)) {
            result = reporter.AskRetry(op.Get());
            if (result == kOpRetry) result = op->Execute(progress, user);
        }
        if (result == kOpCancelled) break;
        if (result == kOpDeferredAlias) result = kOpDeferred;
        if (result == kOpDeferred) {
            op->SetDeferred(true);
            deferred = true;
            break;
        }

        OperationHost::PauseAfterTask();
        CLogWriter::Log("Operation Error Code: %d", result);
        CLogWriter::Log("===========================Task END ====================");

        if (result != kOpSuccess) {
            {
                Lock lock(m_mutex);
                m_failedOperation = op;
                m_failedTarget = op->GetTargetItem();
            }
            if (entryCode == kOpCodeMoveResizeDynamic) RemoveAllDummyVolume();
            break;
        }

        {
            Lock lock(m_mutex);
            for (auto it = m_done.begin(); it != m_done.end(); ++it) {
                if (it->operation.Get() == op.Get()) {
                    m_done.erase(it);
                    break;
                }
            }
        }
        ++finished;
        reporter.Report(kStageFinished, finished);
        reporter.ReportStage(kStageTaskDone);
        if (reporter.Latest() == kOpCancelled) {
            result = kOpCancelled;
            break;
        }
    }

    if (!deferred) {
        Lock lock(m_mutex);
        // Entries not run are dropped with the run; the model that is current stays held.
        m_done.clear();
        m_redo.clear();
        m_stepFlags.clear();
    }
    m_executing = false;
    return result;
}

void COperationManager::RemoveAllDummyVolume() { OperationHost::RemoveAllDummyVolume(); }
