/*
 * Decides from a disk's partition snapshot whether its layout can be rearranged. Cheap exclusions
 * come first, then the regions are counted in one pass. Nothing is cached between calls.
 */
#include "shell/notices/LowSpaceRule.h"

#include "COperationManager.h"
#include "CUIPublic.h"
#include "DeviceModel.h"
#include "PartitionSnapshot.h"

namespace {
constexpr int64_t kMinimumDiskBytes = 34359738368LL;  // 32 GiB: not offered at or below
constexpr int kMaximumRegions = 5;
}  // namespace

bool IsLowSpaceAdjustable(IManagerItem* item) {
    if (!item) return false;
    // An item without a parent is a disk; any other is replaced by its parent, so a partition and
    // its disk share the size and layout test.
    IManagerItem* disk = item->GetParent() ? item->GetParent() : item;
    if (CUIPublic::IsServerSystem() || IsDynamicDisk(item)) return false;
    if (CUIPublic::GetDiskSizeBytes(disk) <= kMinimumDiskBytes) return false;
    int count = 0;
    return CountLowSpacePartitions(disk, count);
}

bool CountLowSpacePartitions(IManagerItem* disk, int& count) {
    if (!disk || disk->GetParent() || IsDynamicDisk(disk)) return false;
    auto* manager = static_cast<COperationManager*>(CUIPublic::GetOperationManager());
    if (!manager) return false;
    // The queue is searched for blocking operations only when it is not empty.
    if (manager->GetDoneCount() != 0 &&
        (manager->HasPendingDynamicDiskOperation() || manager->HasPendingSpecialOperation()))
        return false;

    CDiskPartInfo info;
    GetDiskPartInfo(info, disk, true);
    int usable = 0;
    int regions = 0;
    bool freeSpace = false;
    for (const PartInfo& entry : info.partitions) {
        if (entry.IsUnallocated()) {
            if (CUIPublic::IsAtLeast8MiB(entry.size)) freeSpace = true;
            continue;
        }
        ++regions;
        if (CUIPublic::IsKnownFileSystem(entry.fileSystem)) ++usable;
    }
    if (freeSpace) {
        // All free stretches together count once. Three known partitions, one unknown and two
        // large gaps give usable 4 and regions 5, which still passes.
        ++usable;
        ++regions;
    }
    count = usable;
    return usable >= 2 && regions <= kMaximumRegions;
}

bool HasBitLockerAndSystemPartition(IManagerItem* disk) {
    if (!disk) return false;
    CDiskPartInfo info;
    GetDiskPartInfo(info, disk, true);
    bool bitLocker = false;
    bool systemOrBoot = false;
    for (const PartInfo& entry : info.partitions) {
        if (entry.IsUnallocated()) continue;
        if (CUIPublic::IsBitLockerFileSystem(entry.fileSystem)) bitLocker = true;
        if (entry.system || entry.boot) systemOrBoot = true;
    }
    return bitLocker && systemOrBoot;
}
