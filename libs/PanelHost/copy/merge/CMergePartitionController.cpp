#include "CMergePartitionController.h"

#include "CMergeDialog.h"
#include "CMergePartitionPendingOperation.h"
#include "COperationKind.h"
#include "ItemFacts.h"
#include "MergeRules.h"

namespace panelhost {

bool CMergePartitionController::IsApplicable(IManagerItem* item) { return !MergePartners(item).empty(); }

IObject* CMergePartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    std::vector<IManagerItem*> partners = MergePartners(item);
    // A merge resizes the partition kept: refused as a resize is on a disk a file blocks.
    if (partners.empty() || RefusedOnBlockedDisk(parent, {DiskNumberOf(item)})) return nullptr;
    CMergeDialog dialog(parent, item, partners);
    IManagerItem* partner = dialog.Run();
    if (!partner) return nullptr;
    const QString folder = dialog.Folder();
    IManagerItem* first = FirstOfPair(item, partner);
    IManagerItem* second = SecondOfPair(item, partner);
    auto* firstEntry = Facet<IPartitionEntry>(first);
    auto* secondEntry = Facet<IPartitionEntry>(second);
    if (!firstEntry || !secondEntry) return nullptr;
    MergeSides sides;
    sides.firstFileSystem = FileSystemOf(first);
    sides.firstSectors = firstEntry->GetSectorCount();
    sides.secondFileSystem = FileSystemOf(second);
    sides.secondStart = secondEntry->GetStartSector();
    sides.secondSectors = secondEntry->GetSectorCount();
    sides.secondUsedBytes = UsedBytesOf(second);
    sides.secondLetter = DriveLetterOf(second);
    const int64_t start = firstEntry->GetStartSector();
    const int64_t end = sides.secondStart + sides.secondSectors;
    const int64_t used = UsedBytesOf(first) + dialog.SecondFileBytes();
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy ? copy->FindItem(current, first) : nullptr;
        IManagerItem* theirs = copy ? copy->FindItem(current, second) : nullptr;
        auto* partitions = Facet<IPartitionManager>(DiskOf(mine));
        auto* extent = Facet<IPartitionExtentEditor>(mine);
        if (!mine || !theirs || !partitions || !extent || !partitions->RemovePartition(theirs)) return nullptr;
        partitions->Refresh();
        if (!extent->SetExtent(start, end - start)) return nullptr;
        if (auto* usage = Facet<IFileSystemPartitionExtendInfoEditor>(mine))
            usage->SetUsedSectors(used / SectorSizeOf(mine));
        partitions->Refresh();
        return new CMomObject<CMergePartitionPendingOperation>(current, copy, first, mine, sides, folder);
    });
}

}  // namespace panelhost
