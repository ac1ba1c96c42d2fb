/*
 * Checks the selected partition's file system and, when errors are found and the user agrees,
 * yields a repair for the queue. DoUI repeats the IsApplicable test, runs the check window unless
 * the item is already marked as failed, and then reads the item's status bits to tell errors found
 * from a check that gave no verdict. Findings supplies the checker's own lines for the error
 * window. Nothing is repaired here: the returned object only knows how to build the operation.
 */
#include "CCheckPartitionController.h"

#include <QLabel>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "CRepairFileSystemPendingOperation.h"
#include "CUIPublic.h"
#include "DiskContents.h"
#include "ItemFacts.h"
#include "platform/DiskTable.h"
#include "writer/check/CheckFindings.h"

namespace panelhost {

namespace {
bool IsCheckedFileSystem(int code) {
    switch (code) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
    case devmodel::kFsNtfs:
        return true;
    default:
        return false;
    }
}

// The checker's lines about the item's file system from its last check, at most kShownFindings.
constexpr int kShownFindings = 8;
// The lookup goes by image path and byte offset: start sector 2048 with 512-byte sectors gives
// 1048576. An early return leaves `more` untouched, so the caller must set it beforehand.
QStringList Findings(IManagerItem* item, int* more) {
    auto* entry = Facet<IPartitionEntry>(item);
    platform::DiskRecord disk;
    if (!entry || !platform::FindDisk(DiskNumberOf(item), &disk)) return {};
    return inplace::FindingsAt(disk.imagePath, uint64_t(entry->GetStartSector()) * SectorSizeOf(item), kShownFindings,
                               more);
}
}  // namespace

bool CCheckPartitionController::IsApplicable(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    return IsAllocatedPartition(item) && disk && disk->IsOnline() && IsCheckedFileSystem(FileSystemOf(item)) &&
           OnDiskTwin(item);
}

IObject* CCheckPartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(item);
    const auto markedFailed = [extend] {
        return extend && (extend->GetStatusFlags() & devmodel::kStatusCheckFailed) == devmodel::kStatusCheckFailed;
    };
    // A partition whose check already failed is not checked again (the check window leaves it
    // out); its repair is offered at once.
    bool sound = false;
    // An item already marked skips this block with `sound` still false, and so falls through to
    // the repair offer.
    if (!markedFailed()) {
        CUIPublic::FileSystemCheckRecords records;
        records.append(qMakePair(item, false));
        // The pair goes in as false; the file system counts as sound only if the call returns true
        // and the pair's flag has become true.
        sound = CUIPublic::CheckFileSystems(records, parent) && records.first().second;
    }
    // The bits are read again because the check may just have set them. Neither sound nor marked
    // means there is no verdict, so no repair is offered.
    const bool failed = !sound && markedFailed();

    COperationDialog dialog(parent, "CheckResultDialog", tr("Check File System"), item);
    dialog.AddTargetLine(item);
    if (sound) {
        dialog.AddText(tr("No errors were found in the file system."));
        dialog.SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
        dialog.Run();
        return nullptr;
    }
    if (!failed) {
        dialog.AddWarning(tr("The file system could not be checked. The log says why."));
        dialog.SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
        dialog.Run();
        return nullptr;
    }
    dialog.AddWarning(tr("The check found errors in the file system."));
    // In the checker's own words (the log holds its whole output).
    int more = 0;
    const QStringList findings = Findings(item, &more);
    if (!findings.isEmpty()) {
        QString text = tr("The checker reports:") + QLatin1Char('\n') + findings.join(QLatin1Char('\n'));
        // `more` counts the lines beyond those shown: with 11 findings, 8 are listed and the text
        // mentions 3 more.
        if (more > 0)
            text += QLatin1Char('\n') + (more == 1 ? tr("... and one more line; the log holds them all.")
                                                   : tr("... and %1 more lines; the log holds them all.").arg(more));
        dialog.AddText(text)->setObjectName(QStringLiteral("id_check_findings"));
    }
    dialog.AddText(
        tr("Repair them? The repair runs when the pending operations are applied; only what it changes "
           "is written, and what it overwrites is saved first."));
    dialog.SetMainButton(CBPPopWnd::Yes);
    if (!dialog.Run()) return nullptr;
    // Captures by value, since the function is kept in the returned object and outlives this
    // call's locals. `item` belongs to `current`; its counterpart is looked up in `copy`, and the
    // operation gets both. Without a counterpart no operation is made.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy->FindItem(current, item);
        if (!mine) return nullptr;
        return new CMomObject<CRepairFileSystemPendingOperation>(current, copy, item, mine);
    });
}

}  // namespace panelhost
