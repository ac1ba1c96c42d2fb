#include "QueueControllers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "BlockingFiles.h"
#include "COperationManager.h"
#include "CPartitionWrite.h"
#include "CUIPublic.h"
#include "DiskWriter.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "OperationDialogs.h"
#include "OperationHost.h"
#include "PartitionSnapshot.h"
#include "TargetText.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("QueueControllers", text); }

std::mutex g_reportMutex;
PanelHost::ApplyReport g_report;

// Progress of the run: each stage goes to the log; a retry request is not repeated.
int ApplyProgress(MomProgressRecord* record, void*) {
    if (!record) return 0;
    CUIPublic::ReportApplyProgress(record->stage, record->value);
    switch (record->stage) {
    case kStageTotal:
        CLogWriter::Log("PanelHost: applying %lld operation(s)", static_cast<long long>(record->value));
        break;
    case kStageTaskStart:
        CLogWriter::Log("PanelHost: task of code %lld starts", static_cast<long long>(record->value));
        break;
    case kStageRetryQuery:
        return 0;
    default:
        break;
    }
    return 0;
}

// Runs the queue on a worker thread while this thread keeps serving events.
int RunQueue(COperationManager* manager) {
    int result = 0;
    if (!QCoreApplication::instance()) return manager->ExecuteOperations(&ApplyProgress, nullptr);
    QThread* worker = QThread::create([&] { result = manager->ExecuteOperations(&ApplyProgress, nullptr); });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec();
    worker->wait();
    delete worker;
    return result;
}

// Every disk of the table stays locked against other processes from the first operation to
// the rebuilt model, taken in disk order (as every process takes them).
std::vector<std::unique_ptr<platform::DiskLock>> LockAllDisks() {
    std::vector<platform::DiskRecord> disks = platform::ListDisks();
    std::sort(disks.begin(), disks.end(),
              [](const platform::DiskRecord& a, const platform::DiskRecord& b) { return a.number < b.number; });
    std::vector<std::unique_ptr<platform::DiskLock>> locks;
    for (const platform::DiskRecord& d : disks) locks.push_back(std::make_unique<platform::DiskLock>(d.number));
    return locks;
}

QString Describe(const PartInfo& info) {
    // Codes that all say "no file system the model knows" (the views turn one into another as
    // they draw: an unrecognised one becomes unformatted or other).
    const bool none = info.fileSystem == devmodel::kFsNotRecognized || info.fileSystem == devmodel::kFsUnformatted ||
                      info.fileSystem == devmodel::kFsUnformatted10 || info.fileSystem == devmodel::kFsUnknown;
    return QStringLiteral("start %1 size %2 type 0x%3 fs %4 label \"%5\" letter %6 active %7 hidden %8")
        .arg(info.startSector)
        .arg(info.size)
        .arg(info.partitionType, 2, 16, QChar('0'))
        .arg(none ? QStringLiteral("none") : QString::number(info.fileSystem))
        .arg(info.label)
        .arg(info.driveLetter ? QString(QChar(info.driveLetter)) : QStringLiteral("-"))
        .arg(info.active)
        .arg(info.hidden);
}

// The allocated entries of a disk by start sector.
QMap<int64_t, PartInfo> Allocated(const CDiskPartInfo& disk) {
    QMap<int64_t, PartInfo> out;
    for (const PartInfo& info : disk.partitions)
        if (!info.IsUnallocated()) out.insert(info.startSector, info);
    return out;
}

// The partitions the queued partition operations write: disk number and start sector of their
// targets and of what they produce.
QSet<QPair<int, int64_t>> WrittenPartitions(COperationManager* manager) {
    QSet<QPair<int, int64_t>> written;
    std::vector<IPendingOperation*> operations;
    manager->GetOperations(operations, 0);
    for (IPendingOperation* op : operations)
        for (IManagerItem* item : {op->GetTargetItem(), op->GetAffectedItem()})
            if (auto* entry = Facet<IPartitionEntry>(item))
                if (item->GetParent()) written.insert({DiskNumberOf(item), entry->GetStartSector()});
    return written;
}
}  // namespace

QString CompareLayouts(IManager* predicted, IManager* actual, const QSet<QPair<int, int64_t>>& only) {
    QVector<CDiskPartInfo> expected, found;
    BuildDiskPartInfoList(expected, predicted, true);
    BuildDiskPartInfoList(found, actual, true);
    QStringList differences;
    for (const CDiskPartInfo& disk : expected) {
        const CDiskPartInfo* match = nullptr;
        for (const CDiskPartInfo& other : found)
            if (other.diskNumber == disk.diskNumber) match = &other;
        if (!match) {
            if (only.isEmpty()) differences << QStringLiteral("disk %1 missing").arg(disk.diskNumber);
            continue;
        }
        if (only.isEmpty() && disk.gpt != match->gpt)
            differences << QStringLiteral("disk %1 style differs").arg(disk.diskNumber);
        const QMap<int64_t, PartInfo> a = Allocated(disk), b = Allocated(*match);
        QList<int64_t> starts = a.keys() + b.keys();
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (int64_t start : starts) {
            if (!only.isEmpty() && !only.contains({disk.diskNumber, start})) continue;
            const QString left = a.contains(start) ? Describe(a[start]) : QStringLiteral("nothing");
            const QString right = b.contains(start) ? Describe(b[start]) : QStringLiteral("nothing");
            if (left != right)
                differences << QStringLiteral("disk %1 at sector %2: predicted %3, found %4")
                                   .arg(disk.diskNumber)
                                   .arg(start)
                                   .arg(left, right);
        }
    }
    return differences.join(QStringLiteral("\n"));
}

bool CUndoLastChangeController::IsApplicable(IManagerItem*) {
    COperationManager* manager = Manager();
    return manager && !manager->IsExecuting() && manager->GetDoneCount() > 0;
}

IObject* CUndoLastChangeController::DoUI(QWidget*) {
    if (IsApplicable(nullptr)) Manager()->UndoOperation();
    return nullptr;
}

bool CRedoLastChangeController::IsApplicable(IManagerItem*) {
    COperationManager* manager = Manager();
    return manager && !manager->IsExecuting() && manager->CanRedo();
}

IObject* CRedoLastChangeController::DoUI(QWidget*) {
    if (IsApplicable(nullptr)) Manager()->RedoOperation();
    return nullptr;
}

bool CDiscardAllChangesController::IsApplicable(IManagerItem*) {
    COperationManager* manager = Manager();
    return manager && !manager->IsExecuting() && (manager->GetDoneCount() > 0 || manager->CanRedo());
}

IObject* CDiscardAllChangesController::DoUI(QWidget* parent) {
    m_skipReload = false;
    if (!IsApplicable(nullptr)) return nullptr;
    COperationManager* manager = Manager();
    // Waiting operations are the user's work: they go only when the user agrees, and then the
    // disks are read anew. Declining keeps them and skips the reload.
    std::vector<IPendingOperation*> waiting;
    manager->GetOperations(waiting, 1);
    if (!waiting.empty()) {
        QStringList names;
        for (IPendingOperation* operation : waiting)
            if (operation) names << QStringLiteral("\u2022 ") + QString::fromUtf8(operation->GetName());
        const QString text =
            (waiting.size() == 1 ? Tr("Reloading the disk information discards the operation that is waiting:")
                                 : Tr("Reloading the disk information discards the %1 operations that are waiting:")
                                       .arg(waiting.size())) +
            QStringLiteral("\n") + names.join(QStringLiteral("\n")) + QStringLiteral("\n\n") +
            Tr("Discard them and reload?");
        if (!RunConfirmDialog(parent, Tr("Reload Disk Info"), nullptr, text)) {
            m_skipReload = true;
            return nullptr;
        }
    }
    manager->DiscardAllOperations();
    return nullptr;
}

bool CApplyChangesController::IsApplicable(IManagerItem*) {
    COperationManager* manager = Manager();
    return manager && !manager->IsExecuting() && manager->GetDoneCount() > 0;
}

IObject* CApplyChangesController::DoUI(QWidget* parent) {
    COperationManager* manager = Manager();
    if (!IsApplicable(nullptr)) return nullptr;
    // What is about to be written, each waiting operation in words, before anything is.
    std::vector<IPendingOperation*> waiting;
    manager->GetOperations(waiting, 1);
    // Nothing is written to a disk while a conversion's record waits beside it (it came after the
    // operation was chosen): the queue stays as it is.
    for (IPendingOperation* operation : waiting) {
        if (!operation) continue;
        for (IManagerItem* item : {operation->GetTargetItem(), operation->GetAffectedItem()}) {
            const QString refusal = item ? WaitingRecordRefusal(DiskNumberOf(item)) : QString();
            if (refusal.isEmpty()) continue;
            CLogWriter::Log("PanelHost: the apply is refused: %s", refusal.toUtf8().constData());
            CUIPublic::ShowMessage(2, refusal, parent, QString(), 4, QString());
            PanelHost::ApplyReport report;
            report.result = kFailRecordPending;
            report.reason = refusal;
            std::lock_guard<std::mutex> lock(g_reportMutex);
            g_report = report;
            return nullptr;
        }
    }
    QStringList lines;
    for (IPendingOperation* operation : waiting) {
        if (!operation) continue;
        const QString what = QString::fromUtf8(operation->GetDescription());
        const QString target = operation->GetTargetItem() ? TargetName(operation->GetTargetItem()) : QString();
        lines << QStringLiteral("\u2022 ") + (target.isEmpty() ? what : Tr("%1 \u2013 %2").arg(what, target));
    }
    const QString text =
        (lines.size() == 1 ? Tr("This operation is written to the disks:")
                           : Tr("These %1 operations are written to the disks, in this order:").arg(lines.size())) +
        QStringLiteral("\n") + lines.join(QStringLiteral("\n")) + QStringLiteral("\n\n") +
        (lines.size() == 1 ? Tr("Apply it now?") : Tr("Apply them now?"));
    if (!RunConfirmDialog(parent, QObject::tr("Apply"), nullptr, text)) return nullptr;

    PanelHost::ApplyReport report;
    report.ran = true;
    const auto locks = LockAllDisks();
    IDeviceManagerModule* module = DeviceModule();
    CMomPtr<IManager> predicted(module ? module->GetDeviceManager() : nullptr);
    const QSet<QPair<int, int64_t>> written = WrittenPartitions(manager);
    // Reasons left by an earlier run are not this run's.
    CPartitionWrite::TakeFailureReason();
    TakeFailureDetail();
    report.result = RunQueue(manager);
    if (report.result != 0) report.failedTarget = manager->GetFailedTarget();
    report.reason = CPartitionWrite::TakeFailureReason();
    if (report.result != 0 && report.result != kOpCancelled) {
        // The rule the code stands for, then what the operation found.
        const QString found = report.reason.isEmpty() ? TakeFailureDetail() : report.reason;
        report.reason = DescribeFailure(report.result) + (found.isEmpty() ? QString() : QLatin1Char(' ') + found);
    }

    // The disks as they are now, whatever the run did. Where a disk the queue wrote does not
    // read back as predicted (used space aside, which the prediction cannot know), the apply
    // failed, even though every operation said it succeeded.
    if (module) {
        if (IManager* fresh = module->OnlyCreateDeviceManager(0)) {
            CMomPtr<IManager> hold(fresh);
            report.rebuilt = true;
            if (report.result == 0) report.differences = CompareLayouts(predicted.Get(), fresh);
            if (report.result == 0 && !written.isEmpty())
                report.failures = CompareLayouts(predicted.Get(), fresh, written);
            module->SetDeviceManager(fresh);
        }
    }
    if (!report.differences.isEmpty())
        CLogWriter::Log("PanelHost: the disks differ from the predicted layout:\n%s",
                        report.differences.toUtf8().constData());
    if (!report.failures.isEmpty()) {
        report.result = kFailVerify;
        report.reason = tr("The partitions written do not read back as planned:\n%1").arg(report.failures);
        CUIPublic::ReportApplyProgress(kStageLayoutDiffers, 0);
    }
    // What failed, and why, is the apply's result window's to say (CApplyProgressWnd).
    if (report.result != 0 && report.result != kOpCancelled && !report.reason.isEmpty()) {
        CLogWriter::Log("PanelHost: the apply failed (0x%X): %s", static_cast<unsigned>(report.result),
                        report.reason.toUtf8().constData());
        CUIPublic::ReportApplyProgress(CUIPublic::kApplyFailureStage,
                                       static_cast<int64_t>(reinterpret_cast<intptr_t>(&report.reason)));
    }
    {
        std::lock_guard<std::mutex> lock(g_reportMutex);
        g_report = report;
    }
    return nullptr;
}

}  // namespace panelhost

PanelHost::ApplyReport PanelHost::LastApplyReport() {
    std::lock_guard<std::mutex> lock(panelhost::g_reportMutex);
    return panelhost::g_report;
}
