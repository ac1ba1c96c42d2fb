/*
 * Runs one disk or partition clone inside a wizard page and shows how far it has got. Initialize
 * checks that there is a task, Layout builds the widgets and starts the copy thread, and the
 * thread's signals then drive slotProgress and finally slotCopyFinished, which turns the result
 * into text and buttons. The button handlers read m_state to decide whether to stay, stop or
 * finish. slotProgress writes the copied count back into the caller's task structure, so that
 * structure has to outlive the page.
 */
#include "CCloneProgressPage.h"

#include <QLabel>

#include "CBPBox.h"
#include "CBPGradientProgressBar.h"
#include "CCloneCopyThread.h"
#include "CVKCloneMgr.h"
#include "DeviceItems.h"
#include "LogWriter.h"
#include "SizeFormat.h"
#include "dialogs/wizard/CWizardSheet.h"

namespace {

constexpr unsigned kNoTask = 0x1001;
constexpr unsigned kCannotStart = 0x1002;
constexpr int kTitleClose = 5;
// How long a page that goes away waits for its copy to end the chunk in hand.
constexpr unsigned long kStopWaitMs = 5000;

// Steps up to the parent when the item has one, so a partition gives the number of the disk it
// lies on. A null item, or one that does not lead to a disk, gives -1.
int DiskNumberOf(IManagerItem* item) {
    if (item && item->GetParent()) item = item->GetParent();
    auto* disk = item ? InterfaceCast<IDiskEntry>(item) : nullptr;
    return disk ? disk->GetDiskNumber() : -1;
}

}  // namespace

CCloneProgressPage::CCloneProgressPage(uint32_t pageId, TagCopyDiskParam* diskTask,
                                       TagCopyPartitionParam* partitionTask, CWizardSheet* sheet)
    : CWizardPage(pageId, sheet), m_diskTask(diskTask), m_partitionTask(partitionTask) {}

CCloneProgressPage::~CCloneProgressPage() {
    if (!m_worker) return;
    // The order matters: disconnecting first keeps the thread's signals from reaching a page that
    // is half destroyed, and the thread object is deleted here only once wait has confirmed that
    // it ended, because destroying a running QThread aborts the program.
    m_worker->disconnect(this);
    m_worker->Stop();
    if (m_worker->wait(kStopWaitMs)) {
        delete m_worker;
        return;
    }
    // A device that hangs in a read: the copy ends by itself after it and saves its resume point.
    CLogWriter::Log("CCloneProgressPage: the copy goes on after its page; it ends by itself");
    // From here the thread object owns itself and is deleted through the event loop after its run
    // ends.
    connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
}

// Both disks must be set; otherwise the page falls back to the partition task wherever this is
// asked.
bool CCloneProgressPage::IsDiskCopy() const { return m_diskTask && m_diskTask->sourceDisk && m_diskTask->targetDisk; }

// A complete disk task wins, and the partition task is then not looked at. A disk task without
// extents is refused because Layout would have no stretches to copy.
unsigned CCloneProgressPage::Initialize(unsigned) {
    if (IsDiskCopy()) return m_diskTask->param.extents.empty() ? kNoTask : 0;
    if (m_partitionTask && m_partitionTask->sourcePartition && m_partitionTask->targetPartition &&
        m_partitionTask->param.sectorCount > 0)
        return 0;
    CLogWriter::Log("CCloneProgressPage: no clone task to run");
    return kNoTask;
}

unsigned CCloneProgressPage::ReShow(unsigned) { return 0; }

unsigned CCloneProgressPage::Layout(unsigned) {
    CBPBox* box = GetWidget();
    box->SetSpacing(16);
    m_title = new QLabel(box);
    m_title->setObjectName(QStringLiteral("id_clone_title"));
    m_title->setWordWrap(true);
    m_status = new QLabel(box);
    m_status->setObjectName(QStringLiteral("id_clone_status"));
    m_status->setWordWrap(true);
    m_bar = new CBPGradientProgressBar(false, true, box);
    m_bar->setObjectName(QStringLiteral("id_clone_progress"));
    box->PackStart(m_title, false, false, 0);
    box->PackStart(m_bar, false, false, 0);
    box->PackStart(m_status, false, false, 0);
    box->AddSpacerItem(true);

    std::vector<CCloneCopyThread::Stretch> stretches;
    IManagerItem* source = nullptr;
    IManagerItem* target = nullptr;
    int64_t copied = 0;
    if (IsDiskCopy()) {
        source = m_diskTask->sourceDisk;
        target = m_diskTask->targetDisk;
        // A disk copy keeps each extent at the same sector on both disks, hence the start given
        // twice: an extent at 2048 is read from 2048 and written to 2048.
        for (const CopyExtent& extent : m_diskTask->param.extents)
            stretches.push_back({extent.start, extent.start, extent.count});
        copied = m_diskTask->param.copiedSectors;
        m_title->setText(tr("Cloning disk %1 to disk %2").arg(DiskNumberOf(source)).arg(DiskNumberOf(target)));
    } else {
        source = m_partitionTask->sourcePartition;
        target = m_partitionTask->targetPartition;
        // One stretch from 0 on both sides covers the whole partition; sourceStart and targetStart
        // of the parameters are not used here.
        stretches.push_back({0, 0, m_partitionTask->param.sectorCount});
        copied = m_partitionTask->param.copiedSectors;
        m_title->setText(tr("Cloning a partition of disk %1 to a partition of disk %2")
                             .arg(DiskNumberOf(source))
                             .arg(DiskNumberOf(target)));
    }
    auto* manager = CVKCloneMgr::GetVKCloneMgrInst();
    // The callback captures the manager, which is a static singleton, and not the page, so it
    // stays valid when the copy outlives the page.
    m_worker = new CCloneCopyThread(source, target, std::move(stretches), copied,
                                    [manager](int64_t done) { manager->SaveProgress(done); });
    m_total = m_worker->TotalSectors();
    m_copied = copied;
    // The thread has not been started yet, so it can be deleted directly. Clearing the pointer
    // keeps the destructor from touching it again.
    if (m_total <= 0) {
        delete m_worker;
        m_worker = nullptr;
        return kCannotStart;
    }
    connect(m_worker, &CCloneCopyThread::sigProgress, this, &CCloneProgressPage::slotProgress);
    connect(m_worker, &QThread::finished, this, &CCloneProgressPage::slotCopyFinished);
    // Shows the starting point before the thread reports anything: a resumed clone with 250 of
    // 1000 sectors done opens at a quarter, not at zero. The signals are connected before start so
    // that none is missed.
    slotProgress(m_copied, m_total);
    SetState(State::Copying);
    if (Sheet()) Sheet()->SetTitleButtonEnabled(kTitleClose, false);
    m_worker->start();
    return 0;
}

bool CCloneProgressPage::IsLastPage() { return true; }

// True from the start of the copy until slotCopyFinished has run, including the time spent waiting
// for a requested stop.
bool CCloneProgressPage::OnClose() { return m_state == State::Copying || m_state == State::Stopping; }

unsigned CCloneProgressPage::OnClickNext() { return m_state == State::Done ? kFinish : kStay; }

unsigned CCloneProgressPage::OnclickPrev() { return kStay; }

// The first press only asks the thread to stop and returns 1; the page changes to Stopped later,
// when slotCopyFinished runs. Once the copy has ended, in whatever way, the result is 0.
unsigned CCloneProgressPage::OnClickCancel() {
    if (m_state == State::Copying) {
        m_worker->Stop();
        SetState(State::Stopping);
        EnableButtons(CWizardSheet::kMaskCancel, false);
        m_status->setText(tr("Stopping the clone..."));
        return 1;
    }
    return m_state == State::Stopping ? 1 : 0;
}

bool CCloneProgressPage::IsMigrateOS() { return IsDiskCopy() && m_diskTask->migrateOS; }

QString CCloneProgressPage::GetStatusText() const { return m_status ? m_status->text() : QString(); }

double CCloneProgressPage::GetProgress() const { return m_bar ? m_bar->value() : 0.0; }

void CCloneProgressPage::SetState(State state) { m_state = state; }

// Falls back to 512 when the task gives no sector size, so the sizes shown never become zero for
// that reason. The 64-bit result keeps the sector-to-byte products out of 32-bit arithmetic.
int64_t CCloneProgressPage::SectorBytes() const {
    unsigned size = 0;
    if (IsDiskCopy()) {
        size = m_diskTask->param.bytesPerSector;
    } else if (m_partitionTask) {
        size = m_partitionTask->param.bytesPerSector;
    }
    return size ? size : 512;
}

void CCloneProgressPage::slotProgress(qint64 copied, qint64 total) {
    m_copied = copied;
    if (IsDiskCopy()) {
        // Layout takes its starting point from this field, so the task always holds the latest
        // position reported to the page.
        m_diskTask->param.copiedSectors = copied;
    } else if (m_partitionTask) {
        m_partitionTask->param.copiedSectors = copied;
    }
    if (m_bar && total > 0) m_bar->setValue(double(copied) / double(total));
    // While stopping, the bar still moves but the text is left alone, so late progress does not
    // overwrite the stopping message.
    if (m_status && m_state != State::Stopping) {
        const int64_t unit = SectorBytes();
        m_status->setText(tr("%1 of %2 copied").arg(FormatSize(copied * unit), FormatSize(total * unit)));
    }
}

void CCloneProgressPage::slotCopyFinished() {
    if (!m_worker) return;
    // QThread emits finished just before the thread really ends; wait closes that gap before the
    // results are read.
    m_worker->wait();
    const int result = m_worker->GetResult();
    // Takes the final count from the thread itself, which also refreshes m_copied for the stopped
    // message below.
    slotProgress(m_worker->GetCopied(), m_total);
    const int64_t unit = SectorBytes();
    switch (result) {
    case CCloneCopyThread::kDone:
        SetState(State::Done);
        // The saved task is dropped only on success. After a stop or a failure it stays in place,
        // so the clone can be taken up again.
        CVKCloneMgr::GetVKCloneMgrInst()->ClearSavedTask();
        m_status->setText(tr("The clone has completed: %1 copied and checked.").arg(FormatSize(m_total * unit)));
        ShowButtons(CWizardSheet::kMaskCancel, false);
        ShowButtons(CWizardSheet::kMaskNext, true);
        EnableButtons(CWizardSheet::kMaskNext, true);
        SetButtonText(CWizardSheet::kMaskNext, tr("Finish"));
        SetFocusButton(CWizardSheet::kMaskNext);
        break;
    case CCloneCopyThread::kStopped:
        SetState(State::Stopped);
        m_status->setText(tr("The clone was stopped after %1 of %2. It continues from there the next time it is "
                             "started.")
                              .arg(FormatSize(m_copied * unit), FormatSize(m_total * unit)));
        break;
    // Any result other than done, stopped, read failed or write failed ends in the last message,
    // the one about read-back.
    default: {
        SetState(State::Failed);
        const qlonglong sector = m_worker->GetFailedSector();
        QString reason;
        if (result == CCloneCopyThread::kReadFailed) {
            reason = tr("The clone failed: sector %1 could not be read.").arg(sector);
        } else if (result == CCloneCopyThread::kWriteFailed) {
            reason = tr("The clone failed: sector %1 could not be written.").arg(sector);
        } else {
            reason = tr("The clone failed: sector %1 does not read back as it was written.").arg(sector);
        }
        m_status->setText(reason);
        break;
    }
    }
    // OnClickCancel may have disabled this button, so it is enabled again as Close. With the state
    // now Stopped or Failed, pressing it returns 0.
    if (m_state != State::Done) {
        SetButtonText(CWizardSheet::kMaskCancel, tr("Close"));
        EnableButtons(CWizardSheet::kMaskCancel, true);
    }
    if (Sheet()) Sheet()->SetTitleButtonEnabled(kTitleClose, true);
    emit sigCopyEnded();
}
