/*
 * Works out which sectors a new partition may take in a stretch of free space, or gives the reason
 * why none fits. The stretch is first trimmed to a 1 MiB boundary, then the disk's partition table
 * decides whether an entry is left, and on MBR whether the partition becomes a logical one with
 * narrower bounds. The size check comes last because it needs the final bounds. On failure the
 * bounds may already be filled in, so a caller has to go by the returned bool.
 */
#include "SpacePlacement.h"

#include <QCoreApplication>

#include <algorithm>

#include "DeviceItems.h"
#include "ItemFacts.h"
#include "MomObject.h"
#include "platform/PartitionTableIO.h"

namespace panelhost {

namespace {
constexpr int64_t kMiB = 1 << 20;

QString Text(const char* text) { return QCoreApplication::translate("SpacePlacement", text); }

// Rounds up to a multiple of alignment and leaves a sector already on one where it is: with 2048,
// sector 63 gives 2048 and 2048 stays 2048.
int64_t AlignUp(int64_t sector, int64_t alignment) { return (sector + alignment - 1) / alignment * alignment; }
}  // namespace

bool PlaceInSpace(IManagerItem* space, SpacePlace* out) {
    *out = SpacePlace();
    auto* entry = Facet<IPartitionEntry>(space);
    IManagerItem* disk = DiskOf(space);
    if (!entry || !IsUnallocated(space) || !IsOnWritableBasicDisk(space)) {
        out->why = Text("A partition can only be made in free space of a writable basic disk.");
        return false;
    }
    const int64_t sectorSize = SectorSizeOf(space);
    // 1 MiB counted in sectors: 2048 for 512-byte sectors, 256 for 4096-byte ones. The lower bound
    // of 1 keeps AlignUp from dividing by zero if a sector were larger than 1 MiB.
    const int64_t alignment = std::max<int64_t>(1, kMiB / sectorSize);
    const int64_t start = entry->GetStartSector();
    const int64_t end = start + entry->GetSectorCount();  // exclusive
    // In a short stretch this can land beyond last; Sectors() then yields 0 and the size check at
    // the end refuses it.
    out->first = AlignUp(start, alignment);
    out->last = end - 1;

    if (DiskTypeOf(space) & devmodel::kDiskGpt) {
        // Every partition takes an entry of the GPT's array, whose length its header sets.
        platform::DiskLayout layout;
        if (auto* table = Facet<IPartitionTableLayout>(disk)) table->GetModelLayout(&layout);
        int used = 0;
        auto* partitions = Facet<IPartitionManager>(disk);
        CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
        while (IObject* object = items ? items->Next() : nullptr)
            used += IsAllocatedPartition(InterfaceCast<IManagerItem>(object)) ? 1 : 0;
        if (used >= int64_t(layout.entryCount)) {
            out->why = Text("All %1 entries of the GPT partition table are in use.").arg(layout.entryCount);
            return false;
        }
    } else if (DiskTypeOf(space) & devmodel::kDiskMbr) {
        int primarySlots = 0;
        bool container = false;
        int64_t nextBootRecord = end;  // the boot record of the logical partition after the stretch
        auto* partitions = Facet<IPartitionManager>(disk);
        CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
        while (IObject* object = items ? items->Next() : nullptr) {
            auto* item = InterfaceCast<IManagerItem>(object);
            auto* part = Facet<IPartitionEntry>(item);
            if (!part || !IsAllocatedPartition(item)) continue;
            if (part->IsPrimary()) {
                ++primarySlots;
            } else {
                container = true;
                // A logical partition's relative sectors count from its boot record, so a start of
                // 206848 with 2048 relative sectors puts the record at 204800, and the new
                // partition must end by 204799.
                const int64_t bootRecord = part->GetStartSector() - part->GetRelativeSectors();
                if (part->GetStartSector() >= end && bootRecord < nextBootRecord) nextBootRecord = bootRecord;
            }
        }
        // An extended partition without logical ones shows no non-primary item in the loop, yet it
        // still occupies a table entry.
        if (!container) {
            int64_t containerStart = 0, containerCount = 0;
            if (auto* kinds = Facet<IPartitionKindEditor>(disk))
                kinds->GetExtendedContainer(&containerStart, &containerCount);
            container = containerCount > 0;
        }
        if (container) ++primarySlots;
        // Free space inside the extended partition needs no entry of its own, so the limit of four
        // is tested only for a primary partition.
        out->logical = !entry->IsPrimary();
        if (out->logical) {
            // The boot record takes the stretch's first sector; the partition starts at the next
            // boundary after it and ends before the next boot record.
            out->first = AlignUp(start + 1, alignment);
            out->last = std::min(out->last, nextBootRecord - 1);
        } else if (primarySlots >= 4) {
            out->why = container ? Text(
                                       "The MBR partition table has no free entry, and this free space lies outside "
                                       "the extended partition.")
                                 : Text("All four entries of the MBR partition table are in use.");
            return false;
        }
    }
    if (out->Sectors() * sectorSize < kMiB) {
        out->why = out->logical ? Text(
                                      "This free space has no room for a logical partition of 1 MB after its "
                                      "extended boot record at a 1 MB boundary.")
                                : Text("This free space has no room for a partition of 1 MB at a 1 MB boundary.");
        return false;
    }
    return true;
}

}  // namespace panelhost
