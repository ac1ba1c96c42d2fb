/*
 * Carries out a queued change of a partition between primary and logical. Execute takes the disk
 * lock, saves the sectors that are about to be overwritten, writes the table, and then adjusts the
 * partition's boot sector. Both models' items are needed, because the old boot records are known
 * to one model and the new ones to the other. A failure before the table write returns without
 * having changed the disk's table.
 */
#include "CPartitionKindPendingOperation.h"

#include "DiskContents.h"
#include "DiskTableWrites.h"
#include "DiskWriter.h"
#include "ItemFacts.h"
#include "platform/DiskLock.h"
#include "writer/range/CProtectedRange.h"

namespace panelhost {

CPartitionKindPendingOperation::CPartitionKindPendingOperation(bool toLogical, IManager* source, IManager* target,
                                                               IManagerItem* partition, IManagerItem* changed)
    : CPanelPendingOperation(toLogical ? kOpCodeToLogical : kOpCodeToPrimary, source, target, partition, changed) {
    // The apply's list names the partition after this, as it does for every operation.
    SetText(toLogical ? "Convert to Logical" : "Convert to Primary",
            toLogical ? "Make the partition logical" : "Make the partition primary");
}

int CPartitionKindPendingOperation::Execute(MomProgressCallback, void*) {
    auto* entry = Facet<IPartitionEntry>(m_affectedItem);
    const int disk = DiskNumberOf(m_affectedItem);
    const uint64_t sectorSize = SectorSizeOf(m_affectedItem);
    platform::DiskLock lock(disk);
    inplace::PartitionRange range;
    if (!entry || !lock.Held() ||
        !inplace::MakePartitionRange(disk, uint64_t(entry->GetStartSector()), uint64_t(entry->GetSectorCount()),
                                     &range))
        return kFailDiskWrite;
    // Everything the two writes may overwrite is saved first: the MBR, the boot records of the
    // logical partitions before and after, the partition's boot sector and its backups.
    inplace::CProtectedRange guard;
    if (!guard.Open(range, m_name)) return kFailDiskWrite;
    bool saved = guard.ProtectDisk(0, sectorSize);
    // A boot record may exist in only one of the two models, so both are walked. It lies at the
    // start minus the relative sectors: start 4096 with 2048 relative gives sector 2048, byte
    // 1048576 with 512-byte sectors.
    for (IManagerItem* model : {m_targetItem, m_affectedItem})
        for (IManagerItem* part : AllocatedEntriesOf(DiskOf(model))) {
            auto* p = Facet<IPartitionEntry>(part);
            if (!p->IsPrimary())
                saved = saved && guard.ProtectDisk(uint64_t(p->GetStartSector() - p->GetRelativeSectors()) * sectorSize,
                                                   sectorSize);
        }
    // For 204800 sectors this saves 0, 6 and 204799. The bound check drops sector 6 when the
    // partition is too short to have one.
    for (uint64_t sector : {uint64_t(0), uint64_t(6), range.SectorCount() - 1})
        if (sector < range.SectorCount()) saved = saved && guard.ProtectForTool(sector * sectorSize, sectorSize);
    if (!saved) return kFailDiskWrite;
    const int result = WriteDiskTable(m_affectedItem);
    if (result != 0) {
        guard.RollBack();
        return result;
    }
    // Runs before Finish, while the saved boot sectors are still on record.
    UpdateBootSectorHiddenSectors(m_affectedItem);
    guard.Finish();
    return 0;
}

}  // namespace panelhost
