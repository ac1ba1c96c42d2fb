/*
 * Listens to udev for a set of block devices. Watch stores the set and opens one netlink monitor
 * while it is not empty; a socket notifier then calls OnReadable from the event loop, which maps
 * each event on a watched disk to an entry and delivers it.
 */
#include "shell/devnotify/CUdevBlockNotify.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <libudev.h>

namespace DevNotifyProc {

CUdevBlockNotify::CUdevBlockNotify(Deliver deliver) : m_deliver(std::move(deliver)) {}

CUdevBlockNotify::~CUdevBlockNotify() { Stop(); }

bool CUdevBlockNotify::Watch(const QSet<QString>& deviceNodes) {
    // OnReadable filters by this set, so replacing it is enough to retarget a monitor that is
    // already open.
    m_nodes = deviceNodes;
    if (m_nodes.isEmpty()) {
        Stop();
        return true;
    }
    if (m_monitor) return true;
    m_udev = udev_new();
    if (!m_udev) return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        // Stop copes with a half-built state: if the monitor could not be made, it releases just
        // the udev context.
        Stop();
        return false;
    }
    m_notifier =
        new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { OnReadable(); });
    return true;
}

void CUdevBlockNotify::Stop() {
    if (m_notifier) {
        // Silenced before the monitor is released, since that closes the descriptor being listened
        // on. The deferred deletion keeps the notifier valid if Stop is reached from its own
        // signal.
        m_notifier->setEnabled(false);
        m_notifier->disconnect();
        m_notifier->deleteLater();
    }
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
}

// Returns false and leaves the entry untouched for other device types and for actions besides add,
// remove and change, such as "bind".
bool CUdevBlockNotify::EntryFor(const QString& devtype, const QString& action, DevNotification& entry) {
    const bool disk = devtype == QLatin1String("disk");
    if (!disk && devtype != QLatin1String("partition")) return false;
    if (action == QLatin1String("add"))
        entry = disk ? DevNotification{kObjectDisk, kDiskArrive} : DevNotification{kObjectPartition, kPartitionArrive};
    else if (action == QLatin1String("remove"))
        entry = disk ? DevNotification{kObjectDisk, kDiskDepart} : DevNotification{kObjectPartition, kPartitionDepart};
    else if (action == QLatin1String("change"))
        entry = disk ? DevNotification{kObjectDisk, kDiskModify} : DevNotification{kObjectPartition, kPartitionModify};
    else
        return false;
    return true;
}

void CUdevBlockNotify::OnReadable() {
    // Takes one event per activation; the notifier fires again while more are waiting.
    udev_device* device = m_monitor ? udev_monitor_receive_device(m_monitor) : nullptr;
    if (!device) return;
    const QString devtype = QString::fromUtf8(udev_device_get_devtype(device));
    const QString action = QString::fromUtf8(udev_device_get_action(device));
    // A partition counts for the disk that holds it.
    udev_device* disk = devtype == QLatin1String("partition")
                            ? udev_device_get_parent_with_subsystem_devtype(device, "block", "disk")
                            : device;
    // An event on /dev/sda1 yields /dev/sda here and so matches a watched /dev/sda. The text is
    // copied before the unref below, which frees the device together with the parent it owns.
    const QString node = QString::fromUtf8(disk ? udev_device_get_devnode(disk) : nullptr);
    DevNotification entry;
    const bool watched = m_nodes.contains(node) && EntryFor(devtype, action, entry);
    udev_device_unref(device);
    if (watched && m_deliver) m_deliver({entry});
}

}  // namespace DevNotifyProc
