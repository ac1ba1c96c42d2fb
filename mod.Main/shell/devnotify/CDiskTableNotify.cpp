/*
 * Turns file events into device changes. Each watcher signal restarts a single-shot timer; when it
 * runs out, Rescan compares a fresh disk table with m_seen and passes the differences through
 * OnNotify to the manager. Entries from udev enter at OnNotify directly, without the delay or the
 * comparison.
 */
#include "shell/devnotify/CDiskTableNotify.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QTimer>

#include <atomic>

#include "platform/DiskTable.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/devnotify/CUdevBlockNotify.h"

namespace DevNotifyProc {

namespace {
std::atomic<int> g_debounceMs{300};
}

void CDiskTableNotify::SetDebounceMs(int milliseconds) { g_debounceMs = milliseconds < 0 ? 0 : milliseconds; }

CDiskTableNotify::CDiskTableNotify(CDevNotifyManager* manager) : m_manager(manager) {}

CDiskTableNotify::~CDiskTableNotify() { StopNotify(); }

bool CDiskTableNotify::StartNotify() {
    if (IsStarted()) return true;
    QCoreApplication* app = QCoreApplication::instance();
    const QString folder = QString::fromStdString(platform::DisksFolder());
    if (!app || !QFileInfo(folder).isDir()) return false;
    m_watcher = new QFileSystemWatcher(app);
    // The timer is a child of the watcher, so deleting the watcher in StopNotify removes both.
    m_debounce = new QTimer(m_watcher);
    m_debounce->setSingleShot(true);
    QObject::connect(m_debounce, &QTimer::timeout, m_watcher, [this] { Rescan(); });
    auto poke = [this] {
        // Starting a running timer begins its interval anew: with 300 ms, events at 0, 200 and 400
        // ms lead to one scan at about 700 ms.
        if (m_debounce) m_debounce->start(g_debounceMs.load());
    };
    QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, m_debounce, poke);
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_debounce, poke);
    m_udev =
        std::make_unique<CUdevBlockNotify>([this](const std::vector<DevNotification>& entries) { OnNotify(entries); });
    // Needed before WatchPaths, which takes the image paths from m_seen; it is also what the first
    // Rescan compares with.
    m_seen = CaptureDiskTable();
    if (!WatchPaths()) {
        StopNotify();
        return false;
    }
    return true;
}

void CDiskTableNotify::StopNotify() {
    // Done before the early return, so udev is released even if the application object has already
    // deleted the watcher and the pointer reads null.
    m_udev.reset();
    if (!m_watcher) return;
    // Inert at once; deleted once control is back in the event loop (this may run inside
    // one of the watcher's own signals).
    m_debounce->stop();
    m_debounce->disconnect();
    m_watcher->disconnect();
    m_watcher->deleteLater();
    // Clearing the pointer makes IsStarted false at once, so a new StartNotify can build a fresh
    // watcher while the old one still awaits deletion.
    m_watcher = nullptr;
    m_debounce = nullptr;
}

bool CDiskTableNotify::WatchPaths() {
    QStringList paths{QString::fromStdString(platform::DisksFolder()),
                      QString::fromStdString(platform::DiskTablePath())};
    QSet<QString> blockDevices;
    for (const auto& [number, image] : m_seen) {
        if (!image.present) continue;
        if (image.blockDevice)
            blockDevices.insert(QString::fromStdString(image.path));
        else
            paths << QString::fromStdString(image.path);
    }
    // A file replaced by a rename drops its watch; adding it again is harmless when it is kept.
    for (const QString& path : paths)
        if (QFileInfo::exists(path) && !m_watcher->files().contains(path) && !m_watcher->directories().contains(path))
            m_watcher->addPath(path);
    // Called with an empty set too, which is how udev is shut down once no block device is left in
    // the table.
    return m_udev->Watch(blockDevices);
}

void CDiskTableNotify::Rescan() {
    if (!IsStarted()) return;
    const DiskTableState now = CaptureDiskTable();
    const std::vector<DiskChange> changes = CompareDiskTables(m_seen, now);
    // Updated before WatchPaths so that newly named images get watched, and before the delivery so
    // that a change is reported once.
    m_seen = now;
    WatchPaths();  // udev keeps what it had when it cannot follow a new block device
    if (!changes.empty()) OnNotify(NotificationsFor(changes));
}

void CDiskTableNotify::OnNotify(const std::vector<DevNotification>& entries) {
    const DevChange change = ClassifyNotifications(entries);
    // An event type of 0 means that no entry was accepted, and the manager is not called.
    if (change.eventType != 0) OnDeviceChange(change.eventType, change.eventCode);
}

void CDiskTableNotify::OnDeviceChange(int eventType, int eventCode) {
    if (m_manager) m_manager->NotifyDevChange(eventType, eventCode);
}

}  // namespace DevNotifyProc
