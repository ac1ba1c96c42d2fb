// The notification entries a disk-change notifier delivers, in the form of the system's disk
// service (object type, event, percentage of a volume change), and the rule that turns one
// delivery into at most one change: which entry is taken and as which event type.
#pragma once

#include <vector>

namespace DevNotifyProc {

enum DevObjectType { kObjectPack = 10, kObjectVolume = 11, kObjectDisk = 13, kObjectPartition = 60 };
enum DevEvent {
    kVolumeArrive = 4,
    kVolumeDepart = 5,
    kVolumeModify = 6,
    kVolumeRebuilding = 7,
    kDiskArrive = 8,
    kDiskDepart = 9,
    kDiskModify = 10,
    kPartitionArrive = 11,
    kPartitionDepart = 12,
    kPartitionModify = 13,
};
// Event types handed to the monitor's callback.
enum DevEventType { kTypeVolume = 1, kTypePartition = 2, kTypeDisk = 3 };

struct DevNotification {
    int objectType = 0;
    int event = 0;
    int percentCompleted = 0;  // volume entries only
};

// Scans the entries in order and answers the first accepted one as (event type, event code);
// (0, 0) when none is. A pack entry is kept but does not end the scan; a disk modify, a
// volume modify at 100 %, a volume rebuilding-progress entry and other object types are skipped.
struct DevChange {
    int eventType = 0;
    int eventCode = 0;
};
DevChange ClassifyNotifications(const std::vector<DevNotification>& entries);

}  // namespace DevNotifyProc
