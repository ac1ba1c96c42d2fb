// CUdevBlockNotify: the kernel's device events (udev, subsystem "block") for the block
// devices the disk table explicitly allows, turned into notification entries. It only
// listens; nothing is opened. Made and dropped by the disk-table notifier on the GUI
// thread, whose event loop delivers the events. Without an allowed block device it does
// not listen at all. libudev checks that each event comes from the kernel or udevd.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

#include "shell/devnotify/DevNotification.h"

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace DevNotifyProc {

class CUdevBlockNotify {
public:
    using Deliver = std::function<void(const std::vector<DevNotification>&)>;

    explicit CUdevBlockNotify(Deliver deliver);
    ~CUdevBlockNotify();

    // Listens for the given device nodes ("/dev/sdb"); an empty set stops listening.
    // False when the monitor could not be set up.
    bool Watch(const QSet<QString>& deviceNodes);
    void Stop();

    // The entry for one event: devtype "disk" or "partition", action "add", "remove" or
    // "change"; false for anything else.
    static bool EntryFor(const QString& devtype, const QString& action, DevNotification& entry);

private:
    void OnReadable();

    Deliver m_deliver;
    QSet<QString> m_nodes;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QPointer<QSocketNotifier> m_notifier;
};

}  // namespace DevNotifyProc
