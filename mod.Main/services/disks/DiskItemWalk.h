// Small helpers the disk half of the hub shares: an item's disk, its sector size and
// style, the current model, and walks over a model's disks and a disk's partition items
// that release their iterators.
#pragma once

#include <cstdint>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "Module.h"
#include "MomObject.h"

namespace hubdisks {

template <class T>
inline T* As(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

// The item's disk: the item itself when it is a disk, else its parent.
inline IManagerItem* DiskOf(IManagerItem* item) {
    if (!item) return nullptr;
    IManagerItem* parent = item->GetParent();
    return parent ? parent : item;
}

// Bytes per sector of the item's disk: IDiskGeometry, 512 when absent or 0.
inline unsigned SectorSizeOf(IManagerItem* item) {
    IDiskGeometry* geometry = As<IDiskGeometry>(DiskOf(item));
    unsigned size = geometry ? geometry->GetBytesPerSector() : 0;
    return size ? size : 512;
}

// The style bits of the item's disk; 0 without IDiskDeviceType.
inline int DiskTypeOf(IManagerItem* item) {
    IDiskDeviceType* type = As<IDiskDeviceType>(DiskOf(item));
    return type ? type->GetDiskType() : 0;
}

inline bool IsDynamic(IManagerItem* item) { return (DiskTypeOf(item) & devmodel::kDiskDynamic) != 0; }

// The partition type byte; -1 without IPartitionEntry.
inline int TypeByteOf(IManagerItem* item) {
    IPartitionEntry* entry = As<IPartitionEntry>(item);
    return entry ? entry->GetPartitionType() : -1;
}

// The current model of module "DeviceManager", or null.
inline IManager* CurrentModel() {
    IDeviceManagerModule* module = As<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    return module ? module->GetDeviceManager() : nullptr;
}

// Calls f(item) for every disk of the model in order until f answers false.
template <class F>
void ForEachDisk(IManager* model, F f) {
    if (!model) return;
    CMomPtr<IIterator> it(model->GetDisks());
    if (!it) return;
    while (IObject* object = it->Next()) {
        IManagerItem* disk = As<IManagerItem>(object);
        if (disk && !f(disk)) return;
    }
}

// Calls f(item) for every partition item of the disk (unallocated stretches included)
// until f answers false. False when the disk has no IPartitionManager.
template <class F>
bool ForEachPartition(IManagerItem* disk, F f) {
    IPartitionManager* manager = As<IPartitionManager>(disk);
    if (!manager) return false;
    CMomPtr<IIterator> it(manager->GetPartitions());
    if (!it) return true;
    while (IObject* object = it->Next()) {
        IManagerItem* item = As<IManagerItem>(object);
        if (item && !f(item)) break;
    }
    return true;
}

}  // namespace hubdisks
