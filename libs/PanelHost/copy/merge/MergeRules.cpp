#include "MergeRules.h"

#include "FileSystemResize.h"
#include "ItemFacts.h"
#include "MergeFiles.h"

namespace panelhost {

namespace {

int64_t StartOf(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? entry->GetStartSector() : -1;
}
int64_t EndOf(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? entry->GetStartSector() + entry->GetSectorCount() : -1;
}

bool Recognised(IManagerItem* item) {
    auto* fs = Facet<IFileSystemPartition>(item);
    return fs && !fs->IsUnrecognized();
}

bool CanBeFirst(IManagerItem* item) {
    return IsAllocatedPartition(item) && IsOnWritableBasicDisk(item) && !IsBootOrSystem(item) && Recognised(item) &&
           copyfiles::CanCopyFilesInto(FileSystemOf(item)) &&
           moveresize::CanResizeFileSystem(FileSystemOf(item), SectorSizeOf(item));
}

bool CanBeSecond(IManagerItem* item) {
    return IsAllocatedPartition(item) && IsOnWritableBasicDisk(item) && !IsBootOrSystem(item) && Recognised(item) &&
           copyfiles::CanCopyFilesOutOf(FileSystemOf(item));
}

// Nothing but unallocated space lies between the two (no container, no other partition).
bool NothingBetween(IManagerItem* first, IManagerItem* second) {
    auto* partitions = Facet<IPartitionManager>(DiskOf(first));
    CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
    while (IObject* object = items ? items->Next() : nullptr) {
        auto* item = InterfaceCast<IManagerItem>(object);
        if (item == first || item == second || IsUnallocated(item)) continue;
        const bool holdsBoth = StartOf(item) <= StartOf(first) && EndOf(item) >= EndOf(second);  // a container
        if (StartOf(item) < StartOf(second) && EndOf(item) > EndOf(first) && !holdsBoth) return false;
    }
    return true;
}

}  // namespace

IManagerItem* FirstOfPair(IManagerItem* a, IManagerItem* b) { return StartOf(a) <= StartOf(b) ? a : b; }
IManagerItem* SecondOfPair(IManagerItem* a, IManagerItem* b) { return StartOf(a) <= StartOf(b) ? b : a; }

int64_t UsedBytesOf(IManagerItem* partition) {
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(partition);
    return extend ? extend->GetUsedSectors() * int64_t(SectorSizeOf(partition)) : 0;
}

int64_t FreeBytesOf(IManagerItem* partition) {
    auto* entry = Facet<IPartitionEntry>(partition);
    return entry ? std::max<int64_t>(
                       0, entry->GetSectorCount() * int64_t(SectorSizeOf(partition)) - UsedBytesOf(partition))
                 : 0;
}

int64_t MergeFileBytes(IManagerItem* second) {
    auto* entry = Facet<IPartitionEntry>(second);
    inplace::PartitionRange range;
    int64_t bytes = 0;
    QString why;
    if (entry &&
        inplace::MakePartitionRange(DiskNumberOf(second), uint64_t(entry->GetStartSector()),
                                    uint64_t(entry->GetSectorCount()), &range) &&
        copyfiles::CountPartitionFiles(FileSystemOf(second), range, &bytes, &why))
        return bytes;
    return UsedBytesOf(second);
}

int64_t MergeRoomNeeded(int64_t fileBytes) { return fileBytes + fileBytes / 32 + (int64_t(1) << 20); }

std::vector<IManagerItem*> MergePartners(IManagerItem* item) {
    std::vector<IManagerItem*> partners;
    if (!IsAllocatedPartition(item) || !IsOnWritableBasicDisk(item)) return partners;
    auto* entry = Facet<IPartitionEntry>(item);
    IManagerItem *before = nullptr, *after = nullptr;
    auto* partitions = Facet<IPartitionManager>(DiskOf(item));
    CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
    while (IObject* object = items ? items->Next() : nullptr) {
        auto* other = InterfaceCast<IManagerItem>(object);
        auto* otherEntry = Facet<IPartitionEntry>(other);
        if (other == item || !IsAllocatedPartition(other) || !otherEntry ||
            otherEntry->IsPrimary() != entry->IsPrimary())
            continue;
        if (EndOf(other) <= StartOf(item) && (!before || EndOf(other) > EndOf(before))) before = other;
        if (StartOf(other) >= EndOf(item) && (!after || StartOf(other) < StartOf(after))) after = other;
    }
    for (IManagerItem* other : {before, after}) {
        if (!other) continue;
        IManagerItem* first = FirstOfPair(item, other);
        IManagerItem* second = SecondOfPair(item, other);
        if (CanBeFirst(first) && CanBeSecond(second) && SectorSizeOf(first) == SectorSizeOf(second) &&
            NothingBetween(first, second))
            partners.push_back(other);
    }
    return partners;
}

}  // namespace panelhost
