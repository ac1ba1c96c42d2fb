/*
 * Shows the buttons that reload, undo, redo and apply, and keeps them in step with the queue of
 * pending operations. A click reaches slotBtnClick with the button's id and is passed on to a
 * controller by name through CUIPublic. UpdateButtonStates reads the queue back into the enabled
 * states, the apply button's text and the tip that lists what waits. Applying and reloading pause
 * the monitor that was handed in and mark the disks as read once the model is fresh.
 * RefuseChangedDisks measures against that mark before it lets a run start, so the mark must
 * follow the reading.
 */
#include "shell/pending/CPendingOperationFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QTimer>

#include <vector>

#include "CBPBox.h"
#include "CBPGridBox.h"
#include "CBPImageButton.h"
#include "CBPLabel.h"
#include "CBPTipWnd.h"
#include "CBPToolButton.h"
#include "COperationManager.h"
#include "HubFunctions.h"
#include "TextWidth.h"
#include "Util.h"
#include "CUIPublic.h"
#include "EmptyDiskGuide.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "LogWriter.h"
#include "PartitionSnapshot.h"
#include "OperationController.h"
#include "PanelHost.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/animation/CAddOperationAnimation.h"
#include "shell/pending/CApplyProgressWnd.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/testprobe/CWidgetProbe.h"

namespace {
// Controllers are asked for by these strings, so the compiler does not catch a misspelt one.
const char* const kDiscard = "CDiscardAllChangesController";
const char* const kUndo = "CUndoLastChangeController";
const char* const kRedo = "CRedoLastChangeController";
const char* const kApply = "CApplyChangesController";
}  // namespace

CPendingOperationFrame::CPendingOperationFrame(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_refreshButton = CreateImageButton(QStringLiteral("../res/refresh.png"), 0, QStringLiteral("Refresh"));
    m_refreshButton->setToolTip(tr("Reload disk info"));
    m_refreshButton->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_refreshButton);

    auto* group = new CBPGridBox(false, false, 0);
    group->SetFrameClr(QColor(163, 200, 255));
    group->setFixedHeight(m_refreshButton->sizeHint().height());
    layout->addWidget(group, 0, Qt::AlignLeft);
    m_undoButton = CreateToolButton(QStringLiteral("../res/undo.png"), QString(), 1, QStringLiteral("undo"));
    // As narrow as the picture, which works because CreateToolButton gives undo and redo no text,
    // border or spacing.
    m_undoButton->setFixedWidth(m_undoButton->GetPixmapSize().width());
    m_undoButton->setToolTip(tr("Undo last change"));
    group->PackStart(m_undoButton, false, false, 0);
    m_redoButton = CreateToolButton(QStringLiteral("../res/redo.png"), QString(), 2, QStringLiteral("redo"));
    m_redoButton->setFixedWidth(m_redoButton->GetPixmapSize().width());
    m_redoButton->setToolTip(tr("Redo last change"));
    group->PackStart(m_redoButton, false, false, 0);
    m_applyButton =
        CreateToolButton(QStringLiteral("../res/apply.png"), tr("No pending operation"), 3, QStringLiteral("apply"));
    m_applyButton->setFixedWidth(CalcApplyButtonWidth(m_applyButton->GetPixmapSize().width()));
    // The hub keeps a pointer to this button from here on; the destructor has to take it back.
    CUIPublic::SetAnimationHost(m_applyButton);
    group->PackStart(m_applyButton, false, false, 0);
    layout->addStretch(1);
    (new CAddOperationAnimation(this))->Install();
    // The end-to-end test finds the window's widgets through the probe (test builds only).
    StartWidgetProbeIfAsked();
}

CPendingOperationFrame::~CPendingOperationFrame() {
    // Cleared only while it is still this button, so that a host registered later by someone else
    // stays in place.
    if (CUIPublic::GetAnimationHost() == m_applyButton) CUIPublic::SetAnimationHost(nullptr);
}

CBPImageButton* CPendingOperationFrame::CreateImageButton(const QString& image, int id, const QString& name) {
    auto* button = new CBPImageButton(Util::getResFullPath(image), 4, id, this);
    connect(button, &CBPImageButton::btn_released, this, &CPendingOperationFrame::slotBtnClick);
    button->setObjectName(QStringLiteral("id_toolbtn_") + name);
    return button;
}

CBPToolButton* CPendingOperationFrame::CreateToolButton(const QString& image, const QString& text, int id,
                                                        const QString& name) {
    auto* button = new CBPToolButton(Util::getResFullPath(image), 4, text, id, 0, false);
    // Starts disabled, since nothing is queued yet as far as the frame knows; UpdateButtonStates
    // enables it from the queue.
    button->SetEnabled(false);
    button->SetFrmTrancent(true);
    button->SetBgColor({QColor(78, 133, 236), QColor(96, 145, 237), QColor(70, 119, 211), QColor(89, 141, 237)});
    button->SetTextColor({QColor(255, 255, 255), QColor(255, 255, 255), QColor(255, 255, 255), QColor(133, 184, 255)});
    if (id == 1 || id == 2) {
        button->SetHorBorder(0, 0);
        button->SetSpacing(0);
    }
    connect(button, &CBPToolButton::sigClick, this, &CPendingOperationFrame::slotBtnClick);
    button->setObjectName(QStringLiteral("id_toolbtn_") + name);
    return button;
}

// Adds up the picture, a gap of 5, a margin of 10 on either side and the wider of the two texts: a
// picture of 20 and a text of 130 give 20 + 5 + 20 + 130 = 175. The width is fixed from this, so
// the button does not change size when its text does.
int CPendingOperationFrame::CalcApplyButtonWidth(int imageWidth) {
    QFont font(GetLanguageFontFamily());
    font.setPixelSize(14);
    const int text = qMax(WidgetKit::TextWidth(font, tr("No pending operation")),
                          WidgetKit::TextWidth(font, tr("%1 operations waiting")));
    return imageWidth + 5 + 2 * 10 + text;
}

// The model is not stored, only asked for its selected item; a null model leaves the buttons as
// they are.
void CPendingOperationFrame::SetManager(IManager* model) {
    if (model) UpdateButtonStates(model->GetSelectedItem());
}

// The monitor is only borrowed: the frame stops and starts it but does not delete it.
void CPendingOperationFrame::SetDevNotifyManager(DevNotifyProc::CDevNotifyManager* monitor) { m_monitor = monitor; }

// The queue decides the states, not the item. A null item first disables all three buttons, but
// that lasts only when the manager or the redo controller cannot be had; otherwise the code below
// sets them again. Retranslate relies on this when it passes null just to refresh.
void CPendingOperationFrame::UpdateButtonStates(IManagerItem* item) {
    if (!m_undoButton || !m_redoButton || !m_applyButton) return;
    if (!item) {
        m_undoButton->setEnabled(false);
        m_redoButton->setEnabled(false);
        m_applyButton->setEnabled(false);
    }
    IOperationManager* manager = CUIPublic::GetOperationManager();
    if (!manager) return;
    const bool canUndo = manager->GetDoneCount() != 0;
    IOperationController* redo = CUIPublic::GetController(QString::fromLatin1(kRedo));
    if (!redo) return;
    const bool canRedo = redo->IsApplicable(nullptr);
    m_undoButton->setEnabled(canUndo);
    m_redoButton->setEnabled(canRedo);
    ShowPendingTip(manager);
}

void CPendingOperationFrame::ShowPendingTip(IOperationManager* manager) {
    if (!manager || !m_applyButton) return;
    std::vector<IPendingOperation*> operations;
    // The static_cast checks nothing, so the manager passed in has to be a COperationManager.
    const int count = static_cast<COperationManager*>(manager)->GetOperations(operations, 1);
    m_applyButton->setEnabled(count >= 1);
    if (count < 1) {
        RetireTip();
        m_applyButton->SetText(tr("No pending operation"));
        m_applyButton->setToolTip(tr("There is no operation waiting to be executed"));
        return;
    }
    m_applyButton->SetText(count == 1 ? tr("1 operation waiting") : tr("%1 operations waiting").arg(count));
    // The tip lists what waits; the button's own tool tip, which says that nothing does, would
    // stand over it.
    m_applyButton->setToolTip(QString());
    // The tip is built anew on each update rather than edited. Its labels hold copies of the
    // names, so it does not depend on the operations staying alive.
    auto* box = new CBPBox(true, false, 0, false);
    box->SetSpacing(12);
    for (IPendingOperation* operation : operations)
        if (operation) box->PackStart(new CBPLabel(QString::fromUtf8(operation->GetName())), false, false, 0);
    // Has to be read before RetireTip, which hides the old tip and clears the pointer.
    const bool shown = m_tipWindow && m_tipWindow->isVisible();
    RetireTip();
    auto* tip = new CBPTipWnd(0, m_applyButton);
    tip->setObjectName(QStringLiteral("pending_tip"));
    tip->AppendWidget(box, Qt::AlignCenter);
    m_tipWindow = tip;
    // A list that changed while the mouse is on the button shows at once.
    if (shown) tip->ShowTip();
}

void CPendingOperationFrame::RetireTip() {
    if (!m_tipWindow) return;
    m_tipWindow->hide();
    // Deleted later, so that a tip still handling an event is not destroyed under it. The pointer
    // is cleared at once, which lets ShowPendingTip put a new tip in its place straight away.
    m_tipWindow->deleteLater();
    m_tipWindow = nullptr;
}

// The ids are the ones the constructor gave the buttons: 0 reload, 1 undo, 2 redo, 3 apply. A new
// button needs its own id there and a case here.
void CPendingOperationFrame::slotBtnClick(int btnId) {
    QWidget* parent = nativeParentWidget();
    switch (btnId) {
    case 0:
        // A reload is counted under the discard controller's event name, because it begins by
        // discarding the queue.
        SendStatInfo(QStringLiteral("Home"), CUIPublic::GetClickEventName(QString::fromLatin1(kDiscard)));
        ReloadDiskInfo(true);
        break;
    case 1:
        SendStatInfo(QStringLiteral("Home"), CUIPublic::GetClickEventName(QString::fromLatin1(kUndo)));
        CUIPublic::AddOperation(QString::fromLatin1(kUndo), parent, false, true);
        break;
    case 2:
        SendStatInfo(QStringLiteral("Home"), CUIPublic::GetClickEventName(QString::fromLatin1(kRedo)));
        CUIPublic::AddOperation(QString::fromLatin1(kRedo), parent, false, true);
        break;
    case 3: {
        // Comes before the monitor is stopped and the progress window is made, so a refusal leaves
        // nothing to put back.
        if (RefuseChangedDisks(parent)) break;
        IOperationManager* manager = CUIPublic::GetOperationManager();
        if (m_monitor) m_monitor->StopMonitor();
        // The window deletes itself on closing and can also go with its parent while AddOperation
        // is running; the QPointer is then null and Finish is skipped.
        QPointer<CApplyProgressWnd> progress = new CApplyProgressWnd(parent ? parent : window());
        // Must come before AddOperation, or the first stages, the total among them, would find no
        // sink.
        progress->Begin();
        CUIPublic::AddOperation(QString::fromLatin1(kApply), parent, false, true);
        if (progress) progress->Finish();
        // The queue ran (whatever its outcome) and the model was read anew from the disks.
        if (manager && manager->GetDoneCount() == 0) Monitor()->MarkDisksRead();
        // Started again only after the disks were marked as read above, so that watching resumes
        // from the new state.
        if (m_monitor) m_monitor->StartMonitor();
        break;
    }
    default:
        break;
    }
}

// Returns 1 when the discard controller says the reload is to be skipped, and 0 after a reload.
// With discard false the queue is not touched here and the disks are read at once.
int CPendingOperationFrame::ReloadDiskInfo(bool discard) {
    QWidget* parent = nativeParentWidget();
    if (discard) {
        CUIPublic::AddOperation(QString::fromLatin1(kDiscard), parent, false, true);
        // Asked after the discard has run, as its outcome decides. A missing controller, or one
        // without this interface, does not hold the reload back.
        if (IOperationController* controller = CUIPublic::GetController(QString::fromLatin1(kDiscard)))
            if (auto* flagged = InterfaceCast<IDiscardChangesController>(controller))
                if (flagged->IsReloadSkipped()) return 1;
    }
    if (m_monitor) m_monitor->StopMonitor();
    CUIPublic::RefreshDevices(parent);
    // Sets the new starting point for RefuseChangedDisks, and so must follow the refresh: set
    // earlier, it would not match what the model holds.
    Monitor()->MarkDisksRead();
    if (m_monitor) m_monitor->StartMonitor();
    // The guide opens from the event loop, after the present click has been dealt with. The timer
    // is tied to this frame, so the call is dropped if the frame is destroyed first.
    if (!IsWinPE() && CUIPublic::IsShowNewDiskHint())
        QTimer::singleShot(0, this, &CPendingOperationFrame::slotShowNewDiskGuid);
    return 0;
}

// Falls back to the shared instance, so marking and comparing work even when no monitor was handed
// in. Stopping and starting go through m_monitor directly and are left out in that case.
DevNotifyProc::CDevNotifyManager* CPendingOperationFrame::Monitor() const {
    return m_monitor ? m_monitor : DevNotifyProc::CDevNotifyManager::GetInstance();
}

// Returns true, after telling the user, when a disk that a pending operation uses was changed
// since the last MarkDisksRead. Without a manager or without targets there is nothing to compare,
// and the apply goes ahead.
bool CPendingOperationFrame::RefuseChangedDisks(QWidget* parent) {
    auto* manager = static_cast<COperationManager*>(CUIPublic::GetOperationManager());
    if (!manager) return false;
    std::vector<IPendingOperation*> operations;
    manager->GetOperations(operations, 0);
    std::vector<int> targets;
    for (IPendingOperation* operation : operations) {
        if (!operation) continue;
        // An operation may name two items, possibly on different disks, and a change to either
        // disk counts. The same number can enter targets several times; the message below drops
        // the repeats.
        for (IManagerItem* item : {operation->GetTargetItem(), operation->GetAffectedItem()}) {
            auto* disk = item ? InterfaceCast<IDiskEntry>(DiskOfItem(item)) : nullptr;
            if (disk) targets.push_back(disk->GetDiskNumber());
        }
    }
    if (targets.empty()) return false;
    QStringList disks;
    // A disk that was only added is no reason to refuse. Each remaining disk is named once: two
    // changes on disk 1 and one on disk 2 give "Disk 1, Disk 2".
    for (const DevNotifyProc::DiskChange& change : Monitor()->ChangesSinceRead(targets))
        if (change.kind != DevNotifyProc::DiskChangeKind::Added &&
            !disks.contains(tr("Disk %1").arg(change.diskNumber)))
            disks << tr("Disk %1").arg(change.diskNumber);
    if (disks.isEmpty()) return false;
    CLogWriter::Log("Apply refused: %s changed after the disks were read", disks.join(", ").toUtf8().constData());
    CUIPublic::ShowMessage(3,
                           tr("The pending operations were not applied: the disk image of %1 was removed, replaced or "
                              "changed by another program after the disk information was read. Reload the disk "
                              "information and add the operations again.")
                               .arg(disks.join(QStringLiteral(", "))),
                           parent);
    return true;
}

void CPendingOperationFrame::Retranslate() {
    m_refreshButton->setToolTip(tr("Reload disk info"));
    m_undoButton->setToolTip(tr("Undo last change"));
    m_redoButton->setToolTip(tr("Redo last change"));
    m_applyButton->setToolTip(tr("No pending operation"));
    m_applyButton->setFixedWidth(CalcApplyButtonWidth(m_applyButton->GetPixmapSize().width()));
    // Comes last because it also sets the apply button's text, tool tip and tip list from the
    // queue, replacing the tool tip set above.
    UpdateButtonStates(nullptr);
}

// After a reload the guide opens only for new empty disks: with none it would have nothing to say.
void CPendingOperationFrame::slotShowNewDiskGuid() {
    // Looked up now and not at the reload, since this slot runs later from the event loop.
    std::vector<IManagerItem*> disks;
    if (!CEmptyDiskGuide().HasEmptyDisk(disks)) return;
    CUIPublic::AddNewDiskOperation(m_monitor, nativeParentWidget());
    // The disks the guide showed are no longer new: the notice counts what is left.
    if (auto* window = qobject_cast<CMainWin*>(CUIPublic::GetMainWindow())) window->RefreshNewDiskNotice();
}
