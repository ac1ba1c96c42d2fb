/*
 * Offers the conversion of a FAT16 or FAT32 partition to NTFS and prepares it in the model. DoUI
 * repeats the applicability test, asks the user, and returns a kind whose callback gives the
 * partition in the model copy its new file system and, on MBR, its new type. The pending operation
 * made at the end receives both the original item and the changed one, and does the work on the
 * disk when executed.
 */
#include "CConvertToNtfsController.h"

#include "CConvertPartitionPendingOperation.h"
#include "CConvertToNtfsDialog.h"
#include "COperationKind.h"
#include "DeviceItems.h"
#include "ItemFacts.h"
#include "writer/fs/FileSystemLimits.h"

namespace panelhost {

namespace {

int64_t UsedBytesOf(IManagerItem* partition) {
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(partition);
    // Gives 0 when the partition offers no usage information.
    return extend ? extend->GetUsedSectors() * int64_t(SectorSizeOf(partition)) : 0;
}

}  // namespace

bool CConvertToNtfsController::IsApplicable(IManagerItem* item) {
    if (!IsAllocatedPartition(item) || !IsOnWritableBasicDisk(item) || IsBootOrSystem(item)) return false;
    const int fileSystem = FileSystemOf(item);
    auto* entry = Facet<IPartitionEntry>(item);
    return (fileSystem == devmodel::kFsFat16 || fileSystem == devmodel::kFsFat32) && entry &&
           Facet<IFileSystemPartitionEditor>(item) &&
           inplace::FitsFileSystem(devmodel::kFsNtfs, uint64_t(entry->GetSectorCount()) * SectorSizeOf(item),
                                   SectorSizeOf(item));
}

IObject* CConvertToNtfsController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    // A new file system in place: refused as a format is on a disk a file blocks.
    if (!IsApplicable(item) || RefusedOnBlockedDisk(parent, {DiskNumberOf(item)})) return nullptr;
    const int64_t used = UsedBytesOf(item);
    CConvertToNtfsDialog dialog(parent, item, used);
    if (!dialog.Run()) return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy && item ? copy->FindItem(current, item) : nullptr;
        auto* fs = Facet<IFileSystemPartitionEditor>(mine);
        // Leaves before the copy is changed when the partition has no counterpart there or cannot
        // be edited.
        if (!fs) return nullptr;
        fs->SetFileSystemType(devmodel::kFsNtfs);
        fs->SetUnrecognized(false);
        if (DiskTypeOf(mine) & devmodel::kDiskMbr) {
            if (auto* editor = Facet<IPartitionEntryEditor>(mine)) {
                // MBR keeps the hidden state in the type byte itself, so it has to be read before
                // the NTFS type overwrites it and set again afterwards.
                const bool hidden = IsHidden(mine);
                editor->SetPartitionType(MbrTypeForFileSystem(devmodel::kFsNtfs));
                if (hidden) editor->SetHidden(true);
            }
        }
        return new CMomObject<CConvertPartitionPendingOperation>(current, copy, item, mine, used);
    });
}

}  // namespace panelhost
