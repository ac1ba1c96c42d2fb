/*
 * Offers and prepares the replacement of a disk's partition table by an empty GPT or MBR one. DoUI
 * picks the wording by the state of the disk and asks; once confirmed, MakeKind wraps the change
 * in a function that converts the disk in a model copy and returns the pending operation. Nothing
 * is written to the disk here.
 */
#include "CInitDiskController.h"

#include <PartTable.h>

#include "CEmptyTablePendingOperation.h"
#include "COperationDialog.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "DiskContents.h"
#include "ItemFacts.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {
constexpr int64_t kMbrSectors = 0x100000000LL;  // sectors an MBR entry can reach
}  // namespace

bool CInitDiskController::CanInitialize(IManagerItem* item, bool toGpt) {
    if (!IsDisk(item) || !IsWritableDisk(item) || DiskHoldsBootOrSystem(item)) return false;
    const int style = toGpt ? devmodel::kDiskGpt : devmodel::kDiskMbr;
    // All three conditions must hold to refuse. A disk with an empty, sound GPT table is refused
    // for GPT but accepted for MBR; with a damaged table or a single partition it is accepted for
    // both.
    const bool alreadyEmpty = (DiskTypeOf(item) & style) && !HasDamagedTable(item) && AllocatedEntriesOf(item).empty();
    return !alreadyEmpty;
}

bool CInitDiskController::IsApplicable(IManagerItem* item) { return CanInitialize(item, m_toGpt); }

IObject* CInitDiskController::MakeKind(IManagerItem* item, bool toGpt, bool markKnown) {
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        // The disk as the current model holds it (the item may come from an earlier model).
        IManagerItem* disk = current->FindItem(current, item);
        // The conversion below is made on the copy's own item, so the current model keeps the disk
        // as it was.
        IManagerItem* mine = disk ? copy->FindItem(current, disk) : nullptr;
        IDeviceManagerModule* module = DeviceModule();
        // If the disk is not found, the module is absent or the conversion fails, no operation is
        // made.
        if (!mine || !module || !module->ConvertDiskType(mine, toGpt ? devmodel::kDiskGpt : devmodel::kDiskMbr))
            return nullptr;
        // An initialised disk is a new disk: a fresh signature, so that nothing keyed by the
        // old one (drive letters of another system) finds it again.
        if (!toGpt)
            if (auto* disk = Facet<IDiskEntry>(mine)) disk->SetSignature(GPT_GenerateSignature());
        // Marking comes after the conversion and the new signature, so that it sees the identity
        // the disk ends up with.
        if (markKnown) CUIPublic::MarkDisk(mine, true);
        return new CMomObject<CEmptyTablePendingOperation>(toGpt ? kOpCodeInitGpt : kOpCodeInitMbr, current, copy, item,
                                                           mine);
    });
}

IObject* CInitDiskController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const bool toGpt = m_toGpt;
    const QString style = toGpt ? tr("GPT") : tr("MBR");
    COperationDialog dialog(parent, "InitDiskDialog", toGpt ? tr("Initialize to GPT") : tr("Initialize to MBR"), item);
    dialog.AddTargetLine(item);
    const size_t partitions = AllocatedEntriesOf(item).size();
    // Damage is tested first, so such a disk gets this warning whatever the other tests would say
    // about its partitions.
    if (HasDamagedTable(item)) {
        dialog.AddWarning(tr("The partition table of this disk is damaged and cannot be read. Initializing replaces "
                             "it with an empty %1 partition table; whatever the old table described can then no "
                             "longer be reached.")
                              .arg(style));
    } else if (HasNoTable(item)) {
        dialog.AddText(tr("This disk is not initialized. Initializing writes an empty %1 partition table to it; "
                          "partitions can then be created on it.")
                           .arg(style));
    } else if (partitions > 0) {
        // The translation call fills %n with the partition count and picks the plural form; arg
        // then fills %1 with the style.
        dialog.AddWarning(tr("Initializing replaces the partition table of this disk with an empty %1 one. "
                             "The %n partition(s) on it and all their data will be lost.",
                             nullptr, int(partitions))
                              .arg(style));
    } else {
        dialog.AddText(
            tr("Initializing replaces the empty partition table of this disk with an empty %1 one.").arg(style));
    }
    auto* disk = Facet<IDiskEntry>(item);
    const int64_t sectors = disk->GetTotalSectors();
    // With 512-byte sectors, a 3 TiB disk has 6,442,450,944 sectors: 4,294,967,296 of them (2 TiB)
    // are reached and 2,147,483,648 (1 TiB) are reported as lost. A disk of exactly 2^32 sectors
    // gets no warning.
    if (!toGpt && sectors > kMbrSectors) {
        const int64_t sectorSize = SectorSizeOf(item);
        dialog.AddWarning(
            tr("MBR reaches only the first %1 of this disk; the remaining %2 cannot be used. "
               "Initialize to GPT to use the whole disk.")
                .arg(FormatSize(kMbrSectors * sectorSize), FormatSize((sectors - kMbrSectors) * sectorSize)));
    }
    dialog.AddText(tr("Initialize the disk to %1?").arg(style));
    dialog.SetMainButton(CBPPopWnd::Yes);
    if (!dialog.Run()) return nullptr;
    return MakeKind(item, toGpt);
}

}  // namespace panelhost
