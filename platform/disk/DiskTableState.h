// The cached disk and volume tables behind platform/DiskTable.h (internal to the disk layer).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/DiskTable.h"

namespace platform {

// One file, however it is spelled: a block device by its device number, anything else by its
// device and inode.
struct FileKey {
    bool block = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const FileKey& o) const {
        return std::tie(block, device, inode) < std::tie(o.block, o.device, o.inode);
    }
    bool operator==(const FileKey& o) const { return block == o.block && device == o.device && inode == o.inode; }
};

// The files the rows named when the table was read, each image looked at once.
struct RowFiles {
    std::map<int, size_t> position;   // disk number -> its row's place in the table
    std::map<int, FileKey> file;      // disk number -> its image's file (absent: missing then)
    std::map<FileKey, size_t> first;  // a file -> the place of the first row naming it
};

struct TableState {
    std::recursive_mutex mutex;
    std::string folder;  // empty: <program folder>/../disks
    bool disksValid = false;
    std::string disksKey;
    std::vector<DiskRecord> disks;
    RowFiles rowFiles;
    bool volumesValid = false;
    std::string volumesKey;
    std::vector<VolumeRecord> volumes;
    std::vector<VolumeRecord> pending;    // AddPendingVolume's, in this process
    std::map<std::string, bool> offline;  // in-process offline state by GUID text
    std::set<std::string> toldSameFile;   // rows already named to the user as another disk's file or number
};

TableState& State();
// The disk table, re-read when disks.ini changed; the caller holds the mutex.
const std::vector<DiskRecord>& DisksLocked(TableState& state);

}  // namespace platform
