/*
 * Changes an MBR partition from primary to logical or back without moving its data. Plan copies
 * the disk's partitions into a plain layout and lets PlanToLogical or PlanToPrimary judge it. DoUI
 * shows any refusal in the dialog and otherwise applies the planned boot record and container to a
 * model copy. IsApplicable does not consult the plan, so a conversion that turns out impossible
 * still opens the dialog and explains why.
 */
#include "CPartitionKindController.h"

#include "COperationDialog.h"
#include "COperationKind.h"
#include "CPartitionKindPendingOperation.h"
#include "DiskContents.h"
#include "ItemFacts.h"

namespace panelhost {

bool CPartitionKindController::IsApplicable(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    // The disk type is compared as a whole, so any further type bit rules the disk out. Comparing
    // IsPrimary with m_toLogical offers primary partitions only the way to logical, and logical
    // ones only the way to primary.
    return IsAllocatedPartition(item) && IsOnWritableBasicDisk(item) && DiskTypeOf(item) == devmodel::kDiskMbr &&
           !IsBootOrSystem(item) && entry->IsPrimary() == m_toLogical && Facet<IPartitionKindEditor>(DiskOf(item));
}

KindPlan CPartitionKindController::Plan(IManagerItem* partition, bool toLogical) {
    IManagerItem* disk = DiskOf(partition);
    auto* editor = Facet<IPartitionKindEditor>(disk);
    KindLayout layout;
    size_t index = 0;
    bool found = false;
    if (editor) editor->GetExtendedContainer(&layout.containerStart, &layout.containerCount);
    // 1 MiB expressed in sectors: 2048 with 512-byte sectors, 256 with 4096-byte ones.
    layout.alignment = (1 << 20) / SectorSizeOf(disk);
    for (IManagerItem* part : AllocatedEntriesOf(disk)) {
        auto* entry = Facet<IPartitionEntry>(part);
        KindLayout::Partition p;
        p.start = entry->GetStartSector();
        p.count = entry->GetSectorCount();
        p.primary = entry->IsPrimary();
        // A logical partition's relative sectors count from its boot record, so subtracting them
        // finds that record: start 206848 with 2048 relative sectors gives 204800. A primary
        // partition has none and gets 0.
        p.ebr = p.primary ? 0 : p.start - entry->GetRelativeSectors();
        if (part == partition) {
            // Taken before the push_back, so it is the position this partition is about to get.
            index = layout.partitions.size();
            found = true;
        }
        layout.partitions.push_back(p);
    }
    // Without this check, index 0 would plan the conversion of whichever partition comes first.
    if (!found) {
        KindPlan refused;
        refused.refusal = toLogical ? KindPlan::kNotPrimary : KindPlan::kNotLogical;
        return refused;
    }
    return toLogical ? PlanToLogical(layout, index) : PlanToPrimary(layout, index);
}

// The validator hands this text straight to the dialog, where an empty one means no objection, so
// each refusal needs words of its own.
QString CPartitionKindController::ReasonText(KindPlan::Refusal refusal) {
    switch (refusal) {
    case KindPlan::kNone:
        return QString();
    case KindPlan::kNotPrimary:
        return tr("The partition is not primary.");
    case KindPlan::kNotLogical:
        return tr("The partition is not logical.");
    case KindPlan::kPrimaryBetween:
        return tr("Another primary partition lies between this partition and the extended partition.");
    case KindPlan::kNoRoomForBootRecord:
        return tr("There is no free sector in front of the partition for its boot record.");
    case KindPlan::kMiddleOfContainer:
        return tr("Only the first or the last logical partition can become primary.");
    case KindPlan::kTableFull:
        return tr("The partition table has no free primary entry.");
    }
    return QString();
}

IObject* CPartitionKindController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const bool toLogical = m_toLogical;
    const KindPlan plan = Plan(item, toLogical);
    COperationDialog dialog(parent, "PartitionKindDialog",
                            toLogical ? tr("Convert to Logical") : tr("Convert to Primary"), item);
    dialog.AddTargetLine(item);
    dialog.AddText(toLogical ? tr("The partition becomes a logical partition inside the extended partition. Its "
                                  "data stays where it is; only the partition table changes.")
                             : tr("The partition becomes a primary partition. Its data stays where it is; only the "
                                  "partition table changes."));
    const QString reason = ReasonText(plan.refusal);
    dialog.SetValidator([reason] { return reason; });
    // The plan is tested as well as the answer, so a refused plan never becomes an operation,
    // however the dialog was accepted.
    if (!dialog.Run() || !plan.Possible()) return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy->FindItem(current, item);
        auto* editor = Facet<IPartitionKindEditor>(DiskOf(mine));
        // The plan made before the dialog is applied to the copy's partition; if the editor turns
        // it down, no operation is made.
        if (!mine || !editor ||
            !editor->SetPartitionKind(mine, toLogical, plan.ebr, plan.containerStart, plan.containerCount))
            return nullptr;
        return new CMomObject<CPartitionKindPendingOperation>(toLogical, current, copy, item, mine);
    });
}

}  // namespace panelhost
