// DevNotifyProc::CDevNotifyManager: the process-wide device-change monitor. Its notifier
// watches the disk table and its images (and udev for an allowed block device) on the GUI
// thread; the monitor accepts one change per arming and passes it on to the one registered
// callback, on a worker thread of its own, with the monitor's mutex held. Stopping and
// starting re-arms it; changes made while it is stopped are never reported.
//
// It also remembers the disk table as it was when the disks were last read, so that apply
// can refuse to write a queue planned for an image that has since been removed, replaced
// or changed by someone else.
//
// Threads: starts, stops, the callback's registration and the notifications run on the GUI
// thread; the callback runs on the worker. Lock order: the monitor's mutex, then whatever
// the callback takes; a thread that stops the monitor must not hold a lock the callback
// takes. The program's instance is made on first use (GetInstance) and lives until exit;
// tests make their own. Nothing of Qt is made before StartMonitor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/devnotify/DiskTableState.h"

namespace DevNotifyProc {

class CDiskTableNotify;

class CDevNotifyManager {
public:
    // Runs on the monitor's worker thread with the monitor's mutex held; must not call the
    // monitor. The result is ignored.
    using Callback = bool (*)(int eventType, void* user);

    static CDevNotifyManager* GetInstance();

    CDevNotifyManager();
    virtual ~CDevNotifyManager();
    CDevNotifyManager(const CDevNotifyManager&) = delete;
    CDevNotifyManager& operator=(const CDevNotifyManager&) = delete;

    // Replaces the callback and its user pointer (null removes them).
    void SetCallback(Callback callback, void* user);
    // True when this call started the worker; false while one runs or when the notifier
    // cannot start (then the program simply gets no device-change notices).
    bool StartMonitor();
    // Ends the worker (waiting for a callback in progress) and stops the notifier.
    void StopMonitor();
    // Arms again, ignoring notifications for the quiet period (ms) from now.
    void RefreshMonitor(unsigned quietPeriodMs);
    // The notifier's entry: one change of the given type (1 volume, 2 partition, 3 disk).
    void NotifyDevChange(int eventType, int detail);
    bool IsRunning() const { return m_worker.joinable(); }

    // The disk table as the disks are read now (after a model has been read from them).
    // The first start takes it when nothing was marked before.
    void MarkDisksRead();
    // What happened to these disks (all when empty) since MarkDisksRead; nothing before it.
    std::vector<DiskChange> ChangesSinceRead(const std::vector<int>& diskNumbers = {}) const;

private:
    void MonitorThreadProc();

    Callback m_callback = nullptr;
    void* m_user = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_event;
    bool m_signalled = false;  // the event; guarded by m_mutex
    std::atomic<uint32_t> m_quietPeriod{0};
    std::atomic<uint32_t> m_rearmTick{0};
    bool m_armed = true;  // guarded by m_mutex
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    int m_eventType = 0;  // guarded by m_mutex
    std::unique_ptr<CDiskTableNotify> m_notify;
    bool m_diskTableRead = false;
    DiskTableState m_readTable;
};

}  // namespace DevNotifyProc
