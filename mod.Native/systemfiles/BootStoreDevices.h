// The partitions a boot store names as the Windows it starts: the OS device of every loader
// object in the store (a BCD hive), as a disk's identity and a partition's on it; and whether a
// hive is a boot store at all (a boot manager and Windows loaders). Read from the store's private
// copy; a store that cannot be read names none.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>
#include <string>
#include <vector>

#include <platform/WinTypes.h>

namespace sysfiles {

struct StoreDevice {
    bool gpt = false;
    uint32_t signature = 0;  // MBR: the disk's signature
    uint64_t offset = 0;     // MBR: the partition's byte offset
    GUID disk{};             // GPT: the disk's identifier
    GUID partition{};        // GPT: the partition's identifier
};

// `hiveCopy` is a plain path of this machine (FileCheck::copy).
DW_NATIVE_EXPORT std::vector<StoreDevice> WindowsDevicesOfStore(const std::string& hiveCopy);

// What makes a hive a boot store: its boot manager's object, and its Windows loaders (objects of
// the Windows loader's type) with the partitions they start (a loader whose device is no
// partition names none).
struct BootStoreObjects {
    bool bootManager = false;
    int loaders = 0;
    std::vector<StoreDevice> loaderDevices;
};
DW_NATIVE_EXPORT BootStoreObjects ReadBootStoreObjects(const std::string& hiveCopy);

}  // namespace sysfiles
