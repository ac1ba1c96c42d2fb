// The start-up question about clones and system migrations that were interrupted: each one's
// record lies beside its target disk (CCopyJournal). Finishing one runs the rest of its job on
// the wait window's worker thread; the source was only ever read, so the copy goes on from its
// last checkpoint.
#include <CMsgBox.h>
#include <CSyncExecuterT0.h>

#include <QCoreApplication>
#include <QObject>

#include <memory>
#include <new>

#include "CCopyJobRunner.h"
#include "CCopyJournal.h"
#include "CopyFailureText.h"
#include "InterruptedCopies.h"
#include "CUIPublic.h"
#include "LogWriter.h"

namespace {

copyengine::CCopyJobRunner::Shrinker& Shrinker() {
    static copyengine::CCopyJobRunner::Shrinker shrinker;
    return shrinker;
}

// Runs one interrupted job on the executer's thread.
class CCopyResumeWorker : public QObject {
public:
    explicit CCopyResumeWorker(copyengine::CopyJob job) : QObject(nullptr), m_runner(std::move(job)) {
        m_runner.SetShrinker(Shrinker());
    }
    unsigned Run() { return unsigned(m_runner.Run(nullptr)); }
    const copyengine::CCopyJobRunner& Runner() const { return m_runner; }

private:
    copyengine::CCopyJobRunner m_runner;
};

// What the job does, for the question.
QString JobText(const copyengine::CopyJob& job) {
    if (job.kind == "MigrateOS")
        return QCoreApplication::translate("CUIPublic", "Moving the system to disk %1").arg(job.targetDisk);
    if (job.kind == "CloneDisk")
        return QCoreApplication::translate("CUIPublic", "Cloning a disk onto disk %1").arg(job.targetDisk);
    return QCoreApplication::translate("CUIPublic", "Cloning a partition onto disk %1").arg(job.targetDisk);
}

}  // namespace

void SetInterruptedCopyShrinker(copyengine::CCopyJobRunner::Shrinker shrinker) { Shrinker() = std::move(shrinker); }

int CUIPublic::OfferInterruptedCopies(QWidget* parent) {
    CUIPublic* hub = Instance();
    if (!hub) return 0;
    int finished = 0;
    for (const copyengine::CCopyJournal::Interrupted& interrupted : copyengine::CCopyJournal::FindInterrupted()) {
        const copyengine::CopyJob& job = interrupted.job;
        const QString question = tr("%1 was interrupted. Finish it now? It goes on where it stopped; the source "
                                    "was not changed. No leaves the disks as they are now.")
                                     .arg(JobText(job));
        CMsgBox box(parent ? parent : hub->m_mainWindow);
        const int answer = box.message(1, question, QString(), CMsgBox::Yes | CMsgBox::No);
        if (answer == CMsgBox::No && !box.IsUserClickClose()) {
            CLogWriter::Log("OfferInterruptedCopies: the copy to disk %d is left as it is", job.targetDisk);
            copyengine::CCopyJournal journal;
            if (journal.Attach(job.targetDisk)) journal.Remove();
            continue;
        }
        if (answer != CMsgBox::Yes) {
            CLogWriter::Log("OfferInterruptedCopies: no answer for disk %d; asked again at the next start",
                            job.targetDisk);
            break;
        }
        std::unique_ptr<CCopyResumeWorker> worker(new (std::nothrow) CCopyResumeWorker(job));
        if (!worker) break;
        using Executer = CSyncExecuterT0<QWidget, CCopyResumeWorker, unsigned (CCopyResumeWorker::*)()>;
        auto* executer = new (std::nothrow)
            Executer(nullptr, tr("Finishing the copy..."), parent, worker.get(), &CCopyResumeWorker::Run);
        if (!executer) break;
        const uint64_t result = executer->execute();
        if (executer->isNeedDelete()) delete executer;
        if (result == copyengine::CCopyJobRunner::kOk) {
            ++finished;
        } else {
            // A run that failed removed its record, so the question does not come again.
            ShowMessage(3,
                        tr("%1 could not be finished. %2")
                            .arg(JobText(job), copyengine::CopyFailureText(copyengine::CCopyJobRunner::Result(result),
                                                                           worker->Runner().Job().phase)),
                        parent);
        }
    }
    return finished;
}
