// The cached disk and volume tables behind platform/DiskTable.h (internal to the disk layer).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/DiskTable.h"

namespace platform {

struct TableState {
    std::recursive_mutex mutex;
    std::string folder;  // empty: <program folder>/../disks
    bool disksValid = false;
    std::string disksKey;
    std::vector<DiskRecord> disks;
    bool volumesValid = false;
    std::string volumesKey;
    std::vector<VolumeRecord> volumes;
    std::map<std::string, bool> offline;  // in-process offline state by GUID text
    std::set<std::string> toldSameFile;   // rows already named to the user as another disk's file
};

TableState& State();
// The disk table, re-read when disks.ini changed; the caller holds the mutex.
const std::vector<DiskRecord>& DisksLocked(TableState& state);

}  // namespace platform
