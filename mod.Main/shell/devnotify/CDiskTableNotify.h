// CDiskTableNotify: the notifier of the device-change monitor. It watches the disk table
// (disks.ini), the disks folder and every image the table names, plus, through udev, the
// block devices the table explicitly allows. File events come in bursts (writing an image
// touches it many times), so they are folded into one scan once the table has been quiet
// for the debounce interval; the scan compares the table with the one seen last and hands
// what changed to the monitor as one delivery of notification entries.
// Made by the monitor; its Qt objects exist only between StartNotify and StopNotify, on the
// GUI thread (their event loop delivers the file events), and are parented to the
// application object, so they never outlive it.
#pragma once

#include <QPointer>

#include <memory>
#include <vector>

#include "shell/devnotify/DevNotification.h"
#include "shell/devnotify/DiskTableState.h"

class QFileSystemWatcher;
class QTimer;

namespace DevNotifyProc {

class CDevNotifyManager;
class CUdevBlockNotify;

class CDiskTableNotify {
public:
    explicit CDiskTableNotify(CDevNotifyManager* manager);
    ~CDiskTableNotify();

    // Starts watching; true when already watching. False (nothing kept) without an
    // application object, without a disks folder, or when udev is needed and fails.
    bool StartNotify();
    void StopNotify();
    bool IsStarted() const { return !m_watcher.isNull(); }

    // One delivery: the first accepted entry goes to the monitor.
    void OnNotify(const std::vector<DevNotification>& entries);
    // Forwards one change to the monitor.
    void OnDeviceChange(int eventType, int eventCode);

    // The quiet spell before a scan (300 ms; tests shorten it).
    static void SetDebounceMs(int milliseconds);

private:
    void Rescan();
    // Watches the folder, the table and the images seen last; false when udev is needed and fails.
    bool WatchPaths();

    CDevNotifyManager* m_manager = nullptr;
    DiskTableState m_seen;
    QPointer<QFileSystemWatcher> m_watcher;
    QPointer<QTimer> m_debounce;
    std::unique_ptr<CUdevBlockNotify> m_udev;
};

}  // namespace DevNotifyProc
