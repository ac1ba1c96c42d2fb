/*
 * Puts names and descriptions together from facts read off the item. TargetDescription extends
 * TargetName with the size and, where they apply, the label, file system or partition style. Both
 * give an empty text for a null item.
 */
#include "TargetText.h"

#include <QCoreApplication>

#include "DiskContents.h"
#include "HubFunctions.h"
#include "ItemFacts.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("TargetText", text); }

int64_t ItemBytes(IManagerItem* item) {
    if (auto* entry = Facet<IPartitionEntry>(item)) return entry->GetSectorCount() * int64_t(SectorSizeOf(item));
    if (auto* disk = Facet<IDiskEntry>(item)) return disk->GetTotalSectors() * int64_t(SectorSizeOf(item));
    return 0;
}

// 1-based position of an allocated partition among its disk's allocated partitions.
int PartitionOrdinal(IManagerItem* item) {
    // Free space is skipped in the count: in the order free, C, free, D the ordinal of D is 2. The
    // result is 0 when the partitions cannot be listed or the item is not among them.
    auto* partitions = Facet<IPartitionManager>(DiskOf(item));
    IIterator* items = partitions ? partitions->GetPartitions() : nullptr;
    if (!items) return 0;
    int ordinal = 0, found = 0;
    while (IObject* part = items->Next()) {
        auto* candidate = InterfaceCast<IManagerItem>(part);
        if (!IsAllocatedPartition(candidate)) continue;
        ++ordinal;
        if (candidate == item) found = ordinal;
    }
    items->Release();
    return found;
}

QString StyleName(IManagerItem* disk) {
    // The order decides: damage outranks the type bits, and a dynamic disk reads "Dynamic" even if
    // a GPT or MBR bit is set too.
    if (HasDamagedTable(disk)) return Tr("damaged partition table");
    const int type = DiskTypeOf(disk);
    if (type & devmodel::kDiskDynamic) return Tr("Dynamic");
    if (type & devmodel::kDiskGpt) return Tr("GPT");
    if (type & devmodel::kDiskMbr) return Tr("MBR");
    return Tr("not initialized");
}
}  // namespace

QString TargetName(IManagerItem* item) {
    if (!item) return QString();
    const int disk = DiskNumberOf(item);
    if (IsDisk(item)) return Tr("Disk %1").arg(disk);
    if (IsUnallocated(item)) return Tr("Unallocated space on Disk %1").arg(disk);
    if (const char letter = DriveLetterOf(item)) return Tr("%1: on Disk %2").arg(QChar(letter)).arg(disk);
    return Tr("Partition %1 on Disk %2").arg(PartitionOrdinal(item)).arg(disk);
}

QString TargetDescription(IManagerItem* item) {
    if (!item) return QString();
    const QString size = FormatSize(ItemBytes(item));
    if (IsDisk(item)) return Tr("%1 - %2, %3").arg(TargetName(item), size, StyleName(item));
    if (IsUnallocated(item)) return Tr("%1 - %2").arg(TargetName(item), size);
    const QString label = LabelOf(item);
    const QString name = label.isEmpty() ? TargetName(item) : Tr("%1 \"%2\"").arg(TargetName(item), label);
    const QString fsName = FileSystemTextOf(item);
    // The multi-argument arg fills all places in one pass. In chained calls, a "%2" inside the
    // label would be taken for a place to fill.
    return fsName.isEmpty() ? Tr("%1 - %2").arg(name, size) : Tr("%1 - %2, %3").arg(name, fsName, size);
}

}  // namespace panelhost
