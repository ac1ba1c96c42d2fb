/*
 * Boils one delivery down to a single change in one forward pass: an accepted volume, disk or
 * partition entry returns at once, while a pack entry is only remembered.
 */
#include "shell/devnotify/DevNotification.h"

namespace DevNotifyProc {

DevChange ClassifyNotifications(const std::vector<DevNotification>& entries) {
    DevChange change;
    for (const DevNotification& entry : entries) {
        switch (entry.objectType) {
        case kObjectPack:
            // A later pack overwrites an earlier one, and an accepted entry after it wins: pack 4,
            // then disk 8, gives (3, 8).
            change = {kTypeVolume, entry.event};
            continue;
        case kObjectVolume:
            if (entry.event == kVolumeArrive || entry.event == kVolumeDepart ||
                (entry.event == kVolumeModify && entry.percentCompleted != 100))
                return {kTypeVolume, entry.event};
            continue;
        case kObjectDisk:
            if (entry.event == kDiskModify) continue;
            return {kTypeDisk, entry.event};
        case kObjectPartition:
            return {kTypePartition, entry.event};
        default:
            continue;
        }
    }
    return change;
}

}  // namespace DevNotifyProc
