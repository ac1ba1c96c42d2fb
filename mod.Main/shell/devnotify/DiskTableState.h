// What the device-change monitor remembers of the disk table: per disk number the image
// (or allowed block device) it names and that file's identity (device, inode, size and
// modification time). Two states compared give the disks that were added, removed or
// changed in between. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/devnotify/DevNotification.h"

namespace DevNotifyProc {

struct DiskImageState {
    std::string path;      // absolute path of the image or block device
    bool present = false;  // the file exists
    bool blockDevice = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;

    bool SameFile(const DiskImageState& other) const {
        return present == other.present && path == other.path && device == other.device && inode == other.inode;
    }
    bool SameContent(const DiskImageState& other) const {
        return SameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
};

using DiskTableState = std::map<int, DiskImageState>;  // by disk number

enum class DiskChangeKind { Added, Removed, Replaced, Changed };
struct DiskChange {
    int diskNumber = -1;
    DiskChangeKind kind = DiskChangeKind::Changed;
};

// The disk table as it is now.
DiskTableState CaptureDiskTable();
// What happened between two states, by disk number.
std::vector<DiskChange> CompareDiskTables(const DiskTableState& before, const DiskTableState& after);
// The entries a notifier delivers for these changes: an image added is a disk arrival, one
// removed a disk departure, one replaced both, one whose content changed a partition change.
std::vector<DevNotification> NotificationsFor(const std::vector<DiskChange>& changes);

}  // namespace DevNotifyProc
