/*
 * Follows a run of the pending operations in a window and ends with its result. Begin installs a
 * sink in the hub that writes each reported stage into a shared Progress under its lock. A timer
 * on the GUI thread reads that record and updates the text and the bar, so the sink itself touches
 * no widget. Finish stops both, copies the record and turns it into the final message. Begin has
 * to come before the run and Finish after it, because the result is judged from what was recorded
 * in between.
 */
#include "shell/pending/CApplyProgressWnd.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <mutex>

#include "CBPPushBtn.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "PartitionSnapshot.h"
#include "PendingOperation.h"
#include "shell/operpanel/FindPartInfoOfWidget.h"

// The window owns this record and the sink holds it only weakly; the lock guards its fields, which
// two threads use.
struct CApplyProgressWnd::Progress {
    std::mutex lock;
    int total = -1;  // -1 until the run starts
    int finished = 0;
    int started = 0;
    int taskPermille = 0;        // of the operation running, as it reports it
    bool layoutDiffers = false;  // the disks read back otherwise than planned
    QString name;                // of the operation running or run last
    QString target;              // its target, as text
    QString failure;             // after a failed run: why, in words
};

namespace {
constexpr int kRefreshMs = 100;
constexpr int kWidth = 480;

// The operation's target as the user knows it (read on the worker while the operation lives).
QString TargetText(IPendingOperation* operation) {
    IManagerItem* item = operation ? operation->GetTargetItem() : nullptr;
    auto* disk = item ? InterfaceCast<IDiskEntry>(DiskOfItem(item)) : nullptr;
    if (!disk) return CApplyProgressWnd::tr("an unknown target");
    const int number = disk->GetDiskNumber();
    // An item without a parent is the disk itself, so its number is enough to name it.
    if (!item->GetParent()) return CApplyProgressWnd::tr("disk %1").arg(number);
    PartInfo entry;
    FindPartInfoOfWidget(entry, item);
    return CApplyProgressWnd::tr("partition %1 on disk %2").arg(DriveLetterText(entry)).arg(number);
}
}  // namespace

CApplyProgressWnd::CApplyProgressWnd(QWidget* parent)
    : CBPPopWnd(parent ? parent->window() : nullptr), m_progress(std::make_shared<Progress>()) {
    setObjectName(QStringLiteral("apply_progress"));
    Init(false);
    SetWindowTitle(tr("Apply"));
    // Closing also deletes the window, so a caller that outlives it has to hold it through a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFixedWidth(kWidth);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("apply_progress_text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setText(tr("Preparing the operations..."));
    AppendContent(m_text, false, true);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("apply_progress_bar"));
    AppendContent(m_bar, false, true, 12);
    AppendBtn(Ok);
    ResetBtnText(Ok, tr("Close"));
    if (CBPPushBtn* close = GetBtn(Ok)) {
        close->setObjectName(QStringLiteral("apply_progress_close"));
        close->setEnabled(false);
    }
    // Nothing closes the window while the operations run.
    ShowTitleBtn(8, false);
    SetDisableEscAndF4Flag(true);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CApplyProgressWnd::ShowProgress);
}

// Covers a window destroyed before Finish has removed the sink.
CApplyProgressWnd::~CApplyProgressWnd() { CUIPublic::SetApplyProgressSink({}); }

void CApplyProgressWnd::Begin() {
    // The failed target as it stands before the run. Finish compares against it, so one left over
    // from an earlier run is not taken for a failure of this one.
    if (IOperationManager* manager = CUIPublic::GetOperationManager()) m_failedBefore = manager->GetFailedTarget();
    // The weak pointer does not keep the record alive; lock() gives each call its own share, so
    // the record lasts to the end of that call even if the window goes meanwhile.
    std::weak_ptr<Progress> weak = m_progress;
    CUIPublic::SetApplyProgressSink([weak](int stage, int64_t value) {
        std::shared_ptr<Progress> progress = weak.lock();
        if (!progress) return;
        // Texts of the running operation are read before taking the lock.
        QString name, target, failure;
        // The value is a pointer to a QString in this stage and to the operation in
        // kStageOperation. Both are read during the call, and only the resulting texts are kept.
        if (stage == CUIPublic::kApplyFailureStage && value)
            failure = *reinterpret_cast<const QString*>(static_cast<intptr_t>(value));
        if (stage == kStageOperation) {
            auto* operation = reinterpret_cast<IPendingOperation*>(static_cast<intptr_t>(value));
            name = operation ? QString::fromUtf8(operation->GetName()) : QString();
            target = TargetText(operation);
        }
        std::lock_guard<std::mutex> hold(progress->lock);
        switch (stage) {
        case kStageTotal:
            progress->total = static_cast<int>(value);
            break;
        case kStageFinished:
            progress->finished = static_cast<int>(value);
            // The share of the operation that just ended is now part of finished; without the
            // reset the bar would count it twice.
            progress->taskPermille = 0;
            break;
        case kStageOperation:
            ++progress->started;
            progress->taskPermille = 0;
            progress->name = name;
            progress->target = target;
            break;
        case kStageTaskProgress:
            // Keeps one operation within its own stretch of 1000 steps, whatever it reports.
            progress->taskPermille = static_cast<int>(std::clamp<int64_t>(value, 0, 1000));
            break;
        case kStageLayoutDiffers:
            progress->layoutDiffers = true;
            break;
        case CUIPublic::kApplyFailureStage:
            progress->failure = failure;
            break;
        default:
            break;
        }
    });
    m_timer->start(kRefreshMs);
}

void CApplyProgressWnd::ShowProgress() {
    std::lock_guard<std::mutex> hold(m_progress->lock);
    if (m_progress->total < 0) return;
    // Each operation is a thousandth-step stretch of the bar, filled as the operation reports.
    m_bar->setRange(0, std::max(1, m_progress->total) * 1000);
    // With 4 operations, 2 finished and the third at 250, this is 2 * 1000 + 250 = 2250 of 4000.
    // The range above uses at least one operation, since a range of 0 to 0 turns QProgressBar into
    // a busy indicator.
    m_bar->setValue(std::min(m_progress->finished * 1000 + m_progress->taskPermille, m_bar->maximum()));
    if (m_progress->started > 0)
        m_text->setText(tr("Applying operation %1 of %2: %3")
                            .arg(m_progress->started)
                            .arg(m_progress->total)
                            .arg(m_progress->name));
    if (!isVisible()) {
        FitAndPlace();
        show();
    }
}

void CApplyProgressWnd::FitAndPlace() {
    // The text wraps at the window's width; the window takes the height that needs.
    if (QLayout* outer = layout()) outer->activate();
    // The last call pinned both limits through setFixedHeight; they are lifted before the height
    // is measured anew.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // heightForWidth gives -1 when the layout has no height that depends on the width; the size
    // hint decides then.
    setFixedHeight(std::max(heightForWidth(kWidth), sizeHint().height()));
    if (QWidget* owner = parentWidget()) {
        QRect place = geometry();
        place.moveCenter(owner->window()->frameGeometry().center());
        move(place.topLeft());
    }
}

bool CApplyProgressWnd::proceedBtnClicked(int id) {
    // Before Finish has set m_finished a click does nothing, even if it gets past the disabled
    // button.
    if (id == Ok && m_finished) close();
    return false;
}

bool CApplyProgressWnd::Finish() {
    // Stopped first, so that no later tick writes progress text over the result.
    m_timer->stop();
    CUIPublic::SetApplyProgressSink({});
    int total, finished;
    bool layoutDiffers;
    QString name, target, failure;
    {
        // Copied out in one go, so that the texts and the layout below are made without holding
        // the lock.
        std::lock_guard<std::mutex> hold(m_progress->lock);
        total = m_progress->total;
        finished = m_progress->finished;
        layoutDiffers = m_progress->layoutDiffers;
        name = m_progress->name;
        target = m_progress->target;
        failure = m_progress->failure;
    }
    if (total < 0) {
        close();
        return false;
    }
    IOperationManager* manager = CUIPublic::GetOperationManager();
    // A failure needs both a run that fell short and a failed target other than the one noted in
    // Begin. Any other short run is reported as stopped.
    const bool failed = finished < total && manager && manager->GetFailedTarget() != m_failedBefore;
    QString text;
    if (finished >= total && layoutDiffers) {
        text = tr("The operations ran, but the disks do not read back as planned. They are shown as they are now.");
    } else if (finished >= total) {
        text = tr("All pending operations were applied successfully.");
    } else if (failed) {
        text = tr("\"%1\" on %2 failed. The operations after it were not run.").arg(name, target);
        // finished leaves out the operation that failed: when the third of 5 fails it is 2, and
        // the text says that 2 before it were applied.
        if (finished > 0) text += QLatin1Char(' ') + tr("%1 operation(s) before it were applied.").arg(finished);
    } else {
        text = tr("Applying was stopped after %1 of %2 operation(s).").arg(finished).arg(total);
    }
    // Why: the rule that failed and what the operation found (also when the disks read back
    // otherwise than planned).
    if (!failure.isEmpty() && (failed || layoutDiffers)) text += QStringLiteral("\n\n") + failure;
    m_bar->setRange(0, std::max(1, total) * 1000);
    // Only whole operations count at the end: 2 of 5 leave the bar at 2000 of 5000, without the
    // part the failed one had reported.
    m_bar->setValue(finished * 1000);
    m_text->setText(text);
    m_finished = true;
    if (CBPPushBtn* close = GetBtn(Ok)) {
        close->setEnabled(true);
        close->setFocus();
    }
    ShowTitleBtn(8, true);
    SetDisableEscAndF4Flag(false);
    FitAndPlace();
    // A run that ends before the first timer tick has not shown the window yet.
    if (!isVisible()) show();
    return true;
}

// Empty until Finish has written the result, so progress text is not mistaken for one.
QString CApplyProgressWnd::ResultText() const { return m_finished ? m_text->text() : QString(); }
