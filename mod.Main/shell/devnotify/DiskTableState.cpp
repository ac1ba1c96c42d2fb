/*
 * Takes a snapshot of the disk table's files with stat, compares two snapshots by disk number and
 * words the differences as notification entries. The three functions form a chain: capture before
 * and after, compare, then convert. They share no state, so the caller keeps the earlier snapshot.
 */
#include "shell/devnotify/DiskTableState.h"

#include <sys/stat.h>

#include "platform/DiskTable.h"

namespace DevNotifyProc {

DiskTableState CaptureDiskTable() {
    DiskTableState state;
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        DiskImageState image;
        image.path = disk.imagePath;
        struct stat st {};
        // When stat fails, the disk is still recorded, with present false and zero identity, so a
        // file that turns up later counts as Added.
        if (::stat(disk.imagePath.c_str(), &st) == 0) {
            image.present = true;
            image.blockDevice = S_ISBLK(st.st_mode);
            image.device = st.st_dev;
            image.inode = st.st_ino;
            image.size = st.st_size;
            image.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        }
        state[disk.number] = image;
    }
    return state;
}

std::vector<DiskChange> CompareDiskTables(const DiskTableState& before, const DiskTableState& after) {
    std::vector<DiskChange> changes;
    for (const auto& [number, old] : before) {
        const auto now = after.find(number);
        if (now == after.end() || !now->second.present) {
            // Absent in both states is no change. For example, disk 0 gone, disk 1 with a new
            // inode and disk 2 new give Removed 0, Replaced 1, Added 2.
            if (old.present) changes.push_back({number, DiskChangeKind::Removed});
        } else if (!old.present) {
            changes.push_back({number, DiskChangeKind::Added});
        } else if (!old.SameFile(now->second)) {
            changes.push_back({number, DiskChangeKind::Replaced});
        } else if (!old.SameContent(now->second)) {
            changes.push_back({number, DiskChangeKind::Changed});
        }
    }
    for (const auto& [number, now] : after)
        if (now.present && before.find(number) == before.end()) changes.push_back({number, DiskChangeKind::Added});
    return changes;
}

std::vector<DevNotification> NotificationsFor(const std::vector<DiskChange>& changes) {
    std::vector<DevNotification> entries;
    for (const DiskChange& change : changes) {
        switch (change.kind) {
        case DiskChangeKind::Added:
            entries.push_back({kObjectDisk, kDiskArrive});
            break;
        case DiskChangeKind::Removed:
            entries.push_back({kObjectDisk, kDiskDepart});
            break;
        case DiskChangeKind::Replaced:
            // Departure has to come before arrival: ClassifyNotifications takes the first accepted
            // entry, so this pair on its own gives (3, 9).
            entries.push_back({kObjectDisk, kDiskDepart});
            entries.push_back({kObjectDisk, kDiskArrive});
            break;
        case DiskChangeKind::Changed:
            entries.push_back({kObjectPartition, kPartitionModify});
            break;
        }
    }
    return entries;
}

}  // namespace DevNotifyProc
