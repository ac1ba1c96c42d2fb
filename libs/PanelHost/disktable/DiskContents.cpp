/*
 * Answers questions about the disk behind a model item, and finds an item's unchanged counterpart
 * in the model from before the queued operations. Most queries go through DiskOf, so a partition
 * can be passed as well as its disk; the two list functions use the item they are given directly.
 */
#include "DiskContents.h"

#include "COperationControllerBase.h"
#include "COperationManager.h"
#include "ItemFacts.h"

namespace panelhost {

std::vector<IManagerItem*> EntriesOf(IManagerItem* disk) {
    std::vector<IManagerItem*> out;
    auto* partitions = Facet<IPartitionManager>(disk);
    // A disk without the partition facet, or without an iterator, gives an empty list.
    CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
    if (!items) return out;
    while (IObject* part = items->Next())
        if (auto* item = InterfaceCast<IManagerItem>(part)) out.push_back(item);
    return out;
}

std::vector<IManagerItem*> AllocatedEntriesOf(IManagerItem* disk) {
    std::vector<IManagerItem*> out;
    for (IManagerItem* item : EntriesOf(disk))
        if (IsAllocatedPartition(item)) out.push_back(item);
    return out;
}

bool DiskHoldsBootOrSystem(IManagerItem* item) {
    for (IManagerItem* part : AllocatedEntriesOf(DiskOf(item)))
        if (IsBootOrSystem(part)) return true;
    return false;
}

unsigned TableStateOf(IManagerItem* item) {
    auto* state = Facet<IDiskTableState>(DiskOf(item));
    return state ? state->GetTableState() : devmodel::kTableSound;
}

bool HasDamagedTable(IManagerItem* item) { return (TableStateOf(item) & devmodel::kTableDamaged) != 0; }

// The facet is tested first, so that an item with no disk entry behind it is not reported as a
// disk without a table.
bool HasNoTable(IManagerItem* item) { return Facet<IDiskEntry>(DiskOf(item)) && DiskTypeOf(item) == 0; }

bool IsWritableDisk(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    return disk && !disk->IsReadOnly() && disk->IsOnline() && !(DiskTypeOf(item) & devmodel::kDiskDynamic);
}

IManager* OnDiskModel() {
    COperationManager* manager = COperationControllerBase::Manager();
    IManager* base = manager ? manager->GetBaseModel() : nullptr;
    return base ? base : COperationControllerBase::CurrentModel();
}

IManagerItem* OnDiskTwin(IManagerItem* item) {
    IManager* onDisk = OnDiskModel();
    if (!item || !onDisk) return nullptr;
    // An item that already belongs to the on-disk model is its own twin.
    if (item->GetManager() == onDisk) return item;
    IManagerItem* twin = onDisk->FindItem(item->GetManager(), item);
    if (!twin) return nullptr;
    auto* a = Facet<IPartitionEntry>(item);
    auto* b = Facet<IPartitionEntry>(twin);
    // Items that are not both partitions match only when both are disks.
    if (!a || !b) return IsDisk(item) && IsDisk(twin) ? twin : nullptr;
    // A partition grown from 204800 to 409600 sectors by a queued operation may still be found by
    // FindItem, but the differing count means it has no twin.
    if (a->GetStartSector() != b->GetStartSector() || a->GetSectorCount() != b->GetSectorCount() ||
        a->GetPartitionType() != b->GetPartitionType() || FileSystemOf(item) != FileSystemOf(twin))
        return nullptr;
    return twin;
}

}  // namespace panelhost
