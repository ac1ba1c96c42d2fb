// CMainWin: the device-model listeners, the view refresh, the device-change prompt and the
// start-up sequence of the shown window.
#include "shell/mainwin/CMainWin.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Callbacks.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "EmptyDiskGuide.h"
#include "LogWriter.h"
#include "Module.h"
#include "NewDiskOperController.h"
#include "OperationController.h"
#include "PartitionSnapshot.h"
#include "PendingOperation.h"
#include "dialogs/diskdump/DiskDump.h"
#include "dialogs/stats/UsageEvents.h"
#include "dialogs/update/CCheckVerThread.h"
#include "dialogs/update/CNewVersionDlg.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/pending/CPendingOperationFrame.h"

// What the device-model module calls: the guard forwards to its window until the window's
// destructor disarms it. The module keeps its callbacks for the whole run, so guards are
// never freed.
struct CMainWin::ListenerGuard {
    // Covers window, which callbacks read on whichever thread changes the model and which
    // DisarmListeners clears.
    std::mutex lock;
    // Null after DisarmListeners. OnSelect and OnUpdate then answer false without calling a
    // window.
    CMainWin* window = nullptr;

    CMainWin* Window() {
        std::lock_guard<std::mutex> hold(lock);
        return window;
    }
    bool OnSelect(IManager* model) {
        CMainWin* target = Window();
        return target ? target->OnDeviceManagerSelect(model) : false;
    }
    bool OnUpdate(IManager* model) {
        CMainWin* target = Window();
        return target ? target->OnDeviceManagerUpdate(model) : false;
    }
};

namespace {

// Whether the first model update of the run has been seen (by any window).
std::atomic<bool> g_firstUpdateSeen{false};

// The windows that registered with the device-change monitor, the holder last (GUI thread).
std::vector<CMainWin*>& NotifyWindows() {
    // With the main window and then a sheet registered, the list is main, sheet, and the sheet
    // holds the callback. When the sheet goes, HandOverDevNotify leaves main alone in the list and
    // gives it the callback. The entries are plain pointers, so a window must leave the list
    // before it is destroyed.
    static std::vector<CMainWin*> windows;
    return windows;
}

// slotUpdateWindow stores this count and HasDiskCountChanged compares a later one with it. Both
// have to come from the same list built with the same flag, or a difference would not mean that
// disks came or went.
int DiskCount(IManager* model) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    return disks.size();
}

// The empty disks that count as candidates for the new-disk guide.
std::vector<IManagerItem*> EmptyCandidateDisks() {
    std::vector<IManagerItem*> disks;
    CEmptyDiskGuide().HasEmptyDisk(disks);
    return disks;
}

}  // namespace

// ---- Device-model listeners ----

void CMainWin::RegisterModelListeners(IDeviceManagerModule* module) {
    if (!module) return;
    // One guard serves both listeners and is reused by a later call, so clearing its window
    // pointer once silences all of this window's registrations.
    if (!m_listenerGuard) {
        static auto* guards = new std::vector<ListenerGuard*>;  // reachable for the whole run
        m_listenerGuard = new ListenerGuard;
        m_listenerGuard->window = this;
        guards->push_back(m_listenerGuard);
    }
    RegisterDeviceManagerChangeFunc(module, &ListenerGuard::OnSelect, m_listenerGuard);
    RegisterDeviceManagerChangeFunc(module, &ListenerGuard::OnUpdate, m_listenerGuard);
}

void CMainWin::DisarmListeners() {
    if (!m_listenerGuard) return;
    std::lock_guard<std::mutex> hold(m_listenerGuard->lock);
    m_listenerGuard->window = nullptr;
}

bool CMainWin::OnDeviceManagerSelect(IManager* model) {
    // Ties the item selection of the newly selected model to the disk frame. It has to be done for
    // each model that becomes current, because the callback is set on the model and not on the
    // module.
    if (m_mode && model && m_diskOperationFrame)
        SetManagerSelectItemFunc(model, &CDiskOperationFrame::OnSelectItem, m_diskOperationFrame);
    return false;
}

void CMainWin::ResetFirstUpdateForTests() { g_firstUpdateSeen = false; }

bool CMainWin::OnDeviceManagerUpdate(IManager* model) {
    // exchange sets the flag and answers its old value in one step, so if two threads arrive
    // together just one of them dumps the model and sends the statistics. The flag belongs to the
    // process, so a second window does not report again.
    if (!g_firstUpdateSeen.exchange(true)) {
        DumpLog(model);
        SendDiskInfoStats(model);
        SendPartitionInfoStats(model);
    }
    // On the GUI thread the slot must be called directly. sigUpdateWindow is blocking-queued, and
    // emitting it from the thread that has to serve it would wait for itself forever.
    if (QThread::currentThread() == thread()) {
        slotUpdateWindow(model);
    } else {
        emit sigUpdateWindow(model);
    }
    return false;
}

void CMainWin::SendDiskInfoStats(IManager* model) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    SendDiskInfoEvent(QStringLiteral("Home"), QStringLiteral("Info_Disk"), disks, QString());
}

void CMainWin::SendPartitionInfoStats(IManager* model) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    SendPartitionInfoEvent(QStringLiteral("Home"), QStringLiteral("Info_Partition"), disks, 0, true, QString());
}

// ---- View refresh ----

void CMainWin::slotUpdateWindow(IManager* model) {
    // A repeated model is skipped, but a null one passes even if null was the last, so the frames
    // learn that there is no model.
    if (!m_mode || (model && model == m_shownModel.Get())) return;
    // The reference also makes the pointer comparison above reliable: while it is held, a new
    // model cannot be created at the old one's address and be mistaken for it.
    m_shownModel = model;
    if (m_diskOperationFrame) m_diskOperationFrame->SetManager(model);
    if (m_pendingFrame) m_pendingFrame->SetManager(model);
    // Zero means not counted yet. If the first model has no disks, the next one is tried; once a
    // count such as 2 is stored, later models leave it alone and it remains the baseline.
    if (m_firstDiskCount == 0) {
        m_firstDiskCount = DiskCount(model);
        UpdateNewDiskList();
    }
}

void CMainWin::RefreshWindow() {
    // The title belongs to a widget and may only be changed on the GUI thread, so calls from
    // elsewhere go through the signal.
    if (QThread::currentThread() == thread()) {
        slotRefreshWindow();
    } else {
        emit sigRefreshWindow();
    }
}

void CMainWin::slotRefreshWindow() { SetTitle(CUIPublic::GetProductName(true)); }

// ---- Device-change monitoring ----

void CMainWin::StartDeviceNotify() {
    m_devNotify = DevNotifyProc::CDevNotifyManager::GetInstance();
    if (m_devNotify) {
        std::vector<CMainWin*>& windows = NotifyWindows();
        // Removing the window before adding it keeps a single entry, at the end, which matches the
        // callback set just below.
        windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
        windows.push_back(this);
        m_devNotify->SetCallback(&CMainWin::OnDevNotify, this);
        if (m_mode && m_pendingFrame) m_pendingFrame->SetDevNotifyManager(m_devNotify);
    }
    m_notifyTimer = new QTimer(this);
    connect(m_notifyTimer, &QTimer::timeout, this, &CMainWin::slotNotifyTimeOut);
    // OnDevNotify runs on the monitor's worker and may not touch widgets, so it just sets a flag
    // that this timer finds within about 200 ms. Without a monitor the timer runs too, but
    // slotNotifyTimeOut returns at once.
    m_notifyTimer->start(200);
}

void CMainWin::HandOverDevNotify() {
    std::vector<CMainWin*>& windows = NotifyWindows();
    auto it = std::find(windows.begin(), windows.end(), this);
    if (it == windows.end()) return;
    // Worked out before erase, which invalidates the iterator. A window that is not the holder
    // leaves the list without touching the callback, so a main window closing under an open sheet
    // changes nothing for the sheet.
    const bool holder = it + 1 == windows.end();
    windows.erase(it);
    if (!holder || !m_devNotify) return;
    if (windows.empty()) {
        m_devNotify->SetCallback(nullptr, nullptr);
    } else {
        m_devNotify->SetCallback(&CMainWin::OnDevNotify, windows.back());
    }
}

bool CMainWin::OnDevNotify(int, void* user) {
    if (auto* window = static_cast<CMainWin*>(user)) {
        CNamedMutexLocker hold(window->m_flagMutex);
        // The event type is ignored. Several events before the next timer tick fold into this one
        // flag and lead to one question.
        window->m_deviceChanged = true;
    }
    return true;
}

bool CMainWin::IsDeviceChanged() {
    CNamedMutexLocker hold(m_flagMutex);
    return m_deviceChanged;
}

void CMainWin::SuspendDevNotify(bool suspend) {
    if (!m_devNotify) return;
    if (suspend) {
        m_devNotify->StopMonitor();
    } else {
        m_devNotify->StartMonitor();
    }
}

void CMainWin::slotNotifyTimeOut() {
    // The question runs a modal loop in which this timer keeps ticking: ask once at a time.
    if (!m_devNotify || m_askingReload || !IsDeviceChanged()) return;

    // If the window is not active and no new-disk guide is running, the flag stays set, so the
    // question comes on a later tick, once one of the two is true.
    bool ask = isActiveWindow();
    if (IOperationController* controller = CUIPublic::GetController(QStringLiteral("CNewDiskOperatinController")))
        if (auto* newDisk = InterfaceCast<INewDiskOperController>(controller))
            if (newDisk->IsGuideActive()) ask = true;
    if (!ask) return;

    if (HasDiskCountChanged()) UpdateNewDiskList();
    m_askingReload = true;
    const int answer = CUIPublic::ShowMessage(1,
                                              tr("The disk or partition information has been changed.\nDo you want "
                                                 "to reload the disk information? (The pending operation will be "
                                                 "canceled.)"),
                                              this, QString(), 0x1800, QString());
    m_askingReload = false;

    // 0x800 is the answer that reloads. Whatever else comes back is handled as a refusal further
    // down.
    if (answer == 0x800) {
        if (IMainModule* registry = CUIPublic::GetControllerRegistry())
            if (IOperationManager* manager = registry->GetOperationManager())
                if (manager->GetDoneCount() > 0) manager->DiscardAllOperations();
        {
            // Cleared before the reload and not after it, so that a notice arriving in between
            // sets the flag again and is asked about on a later tick.
            CNamedMutexLocker hold(m_flagMutex);
            m_deviceChanged = false;
        }
        if (!m_mode) {
            // Virtual, so a sheet can reload its own view here. The main window reloads through
            // its pending frame instead, with the monitor stopped for that time.
            RefreshWindow();
        } else if (m_pendingFrame) {
            SuspendDevNotify(true);
            m_pendingFrame->ReloadDiskInfo(false);
            SuspendDevNotify(false);
        }
        return;
    }
    // Carries the decision out of the locked block, so that the monitor is not stopped with the
    // flag mutex held. OnDevNotify takes the two mutexes in the order monitor, flag; taking them
    // the other way round here could lock both threads.
    bool stop = false;
    {
        CNamedMutexLocker hold(m_flagMutex);
        if (m_deviceChanged) {
            m_deviceChanged = false;
            stop = true;
        }
    }
    if (stop) {
        SuspendDevNotify(true);
        // After a refusal the question does not come back: a later SuspendDevNotify(false) starts
        // the monitor again, but not this timer.
        m_notifyTimer->stop();
    }
}

// ---- Start-up sequence ----

bool CMainWin::ShowMainWindow() {
    // The warnings come before the window is shown. StartDeviceNotify must have run earlier, or
    // m_devNotify is null and monitoring does not begin here.
    ShowStartupWarnings();
    StartUpdateCheck();
    if (m_devNotify) m_devNotify->StartMonitor();
    const bool shown = ShowWindow();
    if (shown) CheckNewDiskGuide();
    WriteWindowHandleFile();
    return shown;
}

void CMainWin::StartUpdateCheck() {
    if (IsWinPE()) return;
    if (CUIPublic::ReadRegDword("AutoUpdate", "StartChk", 0) == 0) return;
    // Ends a check that is still running, so that the member never loses track of an earlier
    // thread when it is overwritten below.
    StopUpdateCheck();
    m_checkVerThread = new CCheckVerThread(this);
    connect(m_checkVerThread, &CCheckVerThread::sigUpdated, this, &CMainWin::slotShowNewVersionDlg);
    m_checkVerThread->start(QThread::InheritPriority);
}

void CMainWin::StopUpdateCheck() {
    if (!m_checkVerThread) return;
    // The check ends cooperatively (its network wait is cut short); a late result is dropped
    // with the thread.
    m_checkVerThread->Stop();
    delete m_checkVerThread;
    m_checkVerThread = nullptr;
}

void CMainWin::slotShowNewVersionDlg(QString current, QString latest, QString link) {
    QPointer<CNewVersionDlg> window = new CNewVersionDlg(this);
    window->SetNewVersionInfo(current, latest, link);
    ShowNewVersionDlg(window.data());
    delete window.data();
    // The check has delivered its result by now, so its thread is released, but only after the
    // dialog has been closed.
    StopUpdateCheck();
}

bool CMainWin::CheckNewDiskGuide() {
    if (!m_mode || IsWinPE() || !CUIPublic::IsShowNewDiskHint()) return false;
    // FindEmptyTargetDisk fills these in, but just its yes or no is used here.
    unsigned state = 0;
    uint8_t flags[3] = {};
    if (!CUIPublic::FindEmptyTargetDisk(state, flags, nullptr)) return false;
    // The delay lets ShowMainWindow finish, including the window handle file, before the guide
    // opens. With this as the context object, the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(120, this, &CMainWin::ShowNewDiskGuid);
    return true;
}

void CMainWin::ShowNewDiskGuid() {
    CUIPublic::ClearFirstRun();
    // The window may be destroyed while the guide is open, so it is checked before a member is
    // used again.
    QPointer<CMainWin> self(this);
    CUIPublic::AddNewDiskOperation(m_devNotify, this);
    if (self) RefreshNewDiskNotice();
}

void CMainWin::RefreshNewDiskNotice() {
    if (m_diskOperationFrame) m_diskOperationFrame->RefreshNewDiskNotice();
}

void CMainWin::ShowStartupWarnings() {
    IManager* model = CUIPublic::GetDeviceManager();
    if (!model) return;
    CMomPtr<IIterator> disks(model->GetDisks());
    if (!disks) return;
    const QString product = CUIPublic::GetProductName(false);

    // Collected first because the disks are gone through twice below, once for each warning.
    std::vector<IManagerItem*> items;
    while (IObject* object = disks->Next())
        if (auto* disk = InterfaceCast<IManagerItem>(object)) items.push_back(disk);
    auto warn = [](int kind, const QString& text, QWidget* parent) {
        CUIPublic::ShowMessage(kind, text, parent, QString(), 4, QString());
    };
    if (items.empty()) {
        warn(3,
             tr("Disk device not detected by %1,please reinstall the program and make sure you don't forbid its "
                "driver installing or related registry writing in the Anti-virus program's pop-up window.")
                 .arg(product),
             this);
        return;
    }
    for (IManagerItem* disk : items) {
        if (!CUIPublic::IsSystemOnVirtualDisk(disk)) continue;
        warn(2,
             tr("Warning! The operating system is running on a virtual hard disk, please note:\n1. %1 can't "
                "Resize/Move the system partition on an incremental virtual hard disk.\n2. Please protect the volume "
                "containing virtual hard disk files to avoid the unnecessary troubles by incorrect operation.")
                 .arg(product),
             this);
        // One warning is enough, however many disks match. The GRUB loop below stops in the same
        // way.
        break;
    }
    for (IManagerItem* disk : items) {
        auto* partitions = InterfaceCast<IPartitionManager>(disk);
        if (!partitions) continue;
        CMomPtr<IIterator> parts(partitions->GetPartitions());
        if (!parts) return;
        bool bootDisk = false;
        while (IObject* object = parts->Next()) {
            auto* boot = InterfaceCast<IPartitionBootInfo>(object);
            if (boot && boot->IsBoot()) {
                bootDisk = true;
                break;
            }
        }
        // Both conditions must hold for the same disk: GRUB code on a disk without a boot
        // partition gives no warning. The boot sector is looked at only after a boot partition was
        // found.
        if (!bootDisk || !CUIPublic::HasGrubBootCode(disk)) continue;
        warn(2,
             tr("Warning! GRUB Found! These operations may be cause your system to be unbootable.\n1.Moving/resizing "
                "system partition\n2.Creating/deleting any partitions in front of the system partition\n3.Select a "
                "disk to rebuild MBR\n"),
             nullptr);
        break;
    }
}

// ---- New-disk bookkeeping ----
// A disk counts as new until the person has seen it in the new-disk guide, which marks it; the
// notice's appearance, or a first start, marks nothing.

void CMainWin::UpdateNewDiskList() {
    // Stays empty when there is no candidate disk, and the event is sent all the same.
    QVector<CDiskPartInfo> disks;
    for (IManagerItem* disk : EmptyCandidateDisks()) {
        CDiskPartInfo info;
        GetDiskPartInfo(info, disk, true);
        disks.push_back(info);
    }
    SendNewDiskEvent(disks, true);
}

bool CMainWin::HasDiskCountChanged() {
    IManager* model = CUIPublic::GetDeviceManager();
    if (!model) return false;
    // Compares with the count from start-up: 2 then and 3 now is a change, while one disk swapped
    // for another is not noticed, since just the number counts.
    return DiskCount(model) != m_firstDiskCount;
}
