/*
 * Offers the operations on partitions and whole disks and turns each confirmed choice into an
 * operation kind. The controllers share one pattern: IsApplicable judges an item, and DoUI takes
 * the selected one, checks it again, asks the user and returns a kind whose builder runs later.
 * The builder finds the item in the model copy, edits it there to show the planned result, and
 * creates the pending operation. Null from DoUI queues nothing, and null from a builder means the
 * change could not be made on the copy. Creating and deleting on dynamic disks go to separate
 * functions.
 */
#include "PartitionControllers.h"

#include <QObject>
#include <cstring>

#include "COperationKind.h"
#include "CUIPublic.h"
#include "DiskContents.h"
#include "DynamicVolumeCreate.h"
#include "DynamicVolumeDelete.h"
#include "ItemFacts.h"
#include "OperationDialogs.h"
#include "PartitionPendingOperations.h"
#include "PartitionTypeGuidEditor.h"
#include "SpacePlacement.h"
#include "platform/WinDisk.h"
#include "writer/fs/FreshUsage.h"
#include "writer/label/LabelRules.h"

namespace panelhost {

namespace {
constexpr int64_t kMiB = 1 << 20;

// The gate for changing a label or a drive letter: a partition with a file system not listed here
// is offered neither.
bool HasKnownFileSystem(IManagerItem* item) {
    switch (FileSystemOf(item)) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
    case devmodel::kFsNtfs:
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return true;
    default:
        return false;
    }
}

// The shared gate of delete, format and wipe. It keeps out free space, disks that are not writable
// basic ones, and the boot and system partitions.
bool IsChangeablePartition(IManagerItem* item) {
    return IsAllocatedPartition(item) && IsOnWritableBasicDisk(item) && !IsBootOrSystem(item);
}

// The copy's item for an item of the current model.
IManagerItem* InCopy(IManager* copy, IManager* current, IManagerItem* item) {
    return copy && item ? copy->FindItem(current, item) : nullptr;
}

// The sectors a new file system of the kind marks used over the whole partition.
int64_t FreshUsedSectors(IManagerItem* partition, int fileSystem) {
    auto* entry = Facet<IPartitionEntry>(partition);
    const uint32_t sectorSize = SectorSizeOf(partition);
    if (!entry || sectorSize == 0) return 0;
    // Widened before multiplying, so that a partition past 4 GiB does not overflow. The use is
    // worked out in bytes and divided back, because the model counts sectors.
    const uint64_t bytes = uint64_t(entry->GetSectorCount()) * sectorSize;
    return int64_t(inplace::FreshUsedBytes(fileSystem, bytes, sectorSize) / sectorSize);
}

// The partition items of a disk, allocated ones only.
std::vector<IManagerItem*> AllocatedPartitions(IManagerItem* disk) {
    // Collected into a list before anything is done with them, so a caller can remove partitions
    // while going through the result.
    std::vector<IManagerItem*> out;
    auto* partitions = Facet<IPartitionManager>(disk);
    IIterator* items = partitions ? partitions->GetPartitions() : nullptr;
    if (!items) return out;
    while (IObject* part = items->Next()) {
        auto* item = InterfaceCast<IManagerItem>(part);
        if (IsAllocatedPartition(item)) out.push_back(item);
    }
    items->Release();
    return out;
}

bool IsExtFileSystem(int fileSystem) {
    return fileSystem == devmodel::kFsExt2 || fileSystem == devmodel::kFsExt3 || fileSystem == devmodel::kFsExt4;
}

// A GPT data partition's type follows its new file system: Linux data for ext, basic data for
// the others. Partitions with a role of their own (EFI system, recovery ...) keep their type.
void RetypeGptDataPartition(IManagerItem* partition, int fileSystem) {
    static constexpr GUID kLinuxSwap = {0x0657FD6D, 0xA4AB, 0x43C4, {0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}};
    auto* gpt = Facet<IPartitionEntryGPT>(partition);
    auto* editor = Facet<IPartitionTypeGuidEditor>(partition);
    if (!gpt || !editor) return;
    GUID type{};
    gpt->GetPartitionTypeGuid(&type);
    // Swap counts as plain data here: once formatted, the partition holds a file system, and its
    // type should say so.
    if (type != PARTITION_BASIC_DATA_GUID && type != PARTITION_LINUX_DATA_GUID && type != kLinuxSwap) return;
    const GUID wanted = IsExtFileSystem(fileSystem) ? PARTITION_LINUX_DATA_GUID : PARTITION_BASIC_DATA_GUID;
    if (type != wanted) editor->SetPartitionTypeGuid(wanted);
}
}  // namespace

// ---- create ----

bool CCreateController::IsApplicable(IManagerItem* item) {
    // Only whether there is a place matters here; DoUI asks again for the sectors themselves.
    SpacePlace place;
    return (IsUnallocated(item) && IsOnWritableBasicDisk(item) && PlaceInSpace(item, &place)) ||
           IsCreatableDynamicSpace(item);
}

IObject* CCreateController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    // Free space of a dynamic disk's data area takes a simple volume.
    if (IsCreatableDynamicSpace(item)) return RunCreateVolume(parent, item);
    // Never offered there (a damaged or read-only disk shows nothing to create on).
    if (!IsUnallocated(item) || !IsOnWritableBasicDisk(item)) return nullptr;
    SpacePlace place;
    // IsApplicable asks the same question, so this is a second line of defence; it shows the
    // reason instead of returning silently.
    if (!PlaceInSpace(item, &place)) {
        CUIPublic::ShowMessage(2, place.why, parent, QString(), 4, QString());
        return nullptr;
    }
    const int64_t sectorSize = SectorSizeOf(item);
    const int64_t first = place.first;
    const int64_t last = place.last;
    const bool logical = place.logical;
    // Both ends belong to the space, hence the + 1. The size is rounded down to whole MiB: 4095
    // sectors of 512 bytes give 1.
    const int64_t maxMiB = (last - first + 1) * sectorSize / kMiB;
    CreateChoice choice;
    if (!RunCreateDialog(parent, item, maxMiB, UsedDriveLetters(CurrentModel()), choice)) return nullptr;

    // The builder runs after this function has returned, so it holds its own copies of the choice
    // and the sectors.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* space = InCopy(copy, current, item);
        // DiskOf and Facet pass null through, so testing space after this line is early enough.
        auto* partitions = Facet<IPartitionManager>(DiskOf(space));
        if (!space || !partitions) return nullptr;
        DevicePartitionDescription d;
        std::memset(&d, 0, sizeof(d));
        // Without a file system the partition reads back as holding none the model knows.
        d.fileSystem =
            choice.fileSystem == devmodel::kFsUnformatted ? int(devmodel::kFsNotRecognized) : choice.fileSystem;
        d.startSector = first;
        // Turns the chosen size into an inclusive end, never past the last free sector: from
        // sector 2048, 100 MiB in 512-byte sectors end at 206847. As the largest size offered was
        // rounded down, choosing it can leave just under 1 MiB unused.
        d.endSector = std::min(last, first + choice.sizeMiB * kMiB / sectorSize - 1);
        const QByteArray label = choice.label.toUtf8();
        // Copies at most one byte less than the field, so the zeroed last byte ends the text. A
        // longer label is cut in the description only; the pending operation below gets it whole.
        std::strncpy(d.label, label.constData(), sizeof(d.label) - 1);
        d.driveLetter = static_cast<uint8_t>(choice.letter);
        d.usedSectors =
            int64_t(inplace::FreshUsedBytes(choice.fileSystem, uint64_t(d.endSector - d.startSector + 1) * sectorSize,
                                            uint32_t(sectorSize)) /
                    uint64_t(sectorSize));
        d.primary = logical ? 0 : 1;
        d.gptKind = devmodel::kGptData;
        IManagerItem* created = partitions->AddPartition(&d, 0);
        if (!created) return nullptr;
        // On GPT an ext file system is a Linux file-system partition, not Windows basic data.
        if (IsExtFileSystem(choice.fileSystem))
            if (auto* type = Facet<IPartitionTypeGuidEditor>(created))
                type->SetPartitionTypeGuid(PARTITION_LINUX_DATA_GUID);
        // Here item is the free space in the current model, and created is the new partition in
        // the copy.
        return new CMomObject<CCreatePendingOperation>(current, copy, item, created, choice.fileSystem, choice.label,
                                                       choice.letter);
    });
}

// ---- delete ----

bool CDeletePartitionController::IsApplicable(IManagerItem* item) {
    // Either kind will do; DoUI then tells them apart, because a dynamic volume has its own way of
    // being deleted.
    return IsChangeablePartition(item) || IsDeletableDynamicVolume(item);
}

IObject* CDeletePartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    // A dynamic volume goes whole, from every disk it lies on.
    if (IsDeletableDynamicVolume(item)) return RunDeleteVolume(parent, item);
    if (!RunConfirmDialog(parent, QObject::tr("Delete"), item,
                          QObject::tr("Delete this partition? All data on it will be lost.")))
        return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        auto* partitions = Facet<IPartitionManager>(DiskOf(mine));
        // When the removal is refused there is no operation either, as the copy would still show
        // the partition.
        if (!mine || !partitions || !partitions->RemovePartition(mine)) return nullptr;
        partitions->Refresh();
        // The copy's item has just been removed, so only the one of the current model is passed
        // on.
        return new CMomObject<CDeletePartitionPendingOperation>(current, copy, item);
    });
}

// ---- format ----

bool CFormatPartitionController::IsApplicable(IManagerItem* item) {
    // The builder writes the file system and the label through this interface, so a partition
    // without it is not offered.
    return IsChangeablePartition(item) && Facet<IFileSystemPartitionEditor>(item);
}

IObject* CFormatPartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    // Asked before the dialog, so that nobody fills it in for a disk that is then refused. The
    // check shows its own message, so null is enough here.
    if (!IsApplicable(item) || RefusedOnBlockedDisk(parent, {DiskNumberOf(item)})) return nullptr;
    int fileSystem = 0;
    QString label;
    if (!RunFormatDialog(parent, item, fileSystem, label)) return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        auto* fs = Facet<IFileSystemPartitionEditor>(mine);
        if (!fs) return nullptr;
        // The type, the unrecognized mark and the label change together, so that nothing of the
        // old contents stays in view. The wipe builder sets the mark that is cleared here.
        fs->SetFileSystemType(fileSystem);
        fs->SetUnrecognized(false);
        fs->SetLabel(label.toUtf8().constData());
        // The views show the new file system's own use, not what the old one held.
        if (auto* extend = Facet<IFileSystemPartitionExtendInfoEditor>(mine))
            extend->SetUsedSectors(FreshUsedSectors(mine, fileSystem));
        // MBR and GPT record the kind of contents differently: a type byte there, a type GUID
        // here, and each has its own way of being updated.
        if (DiskTypeOf(mine) & devmodel::kDiskMbr) {
            if (auto* editor = Facet<IPartitionEntryEditor>(mine)) {
                // Read before the type is overwritten, since on MBR the hidden state is part of
                // the type byte. A hidden FAT32 partition formatted as NTFS gets 0x07, a visible
                // type, and is then hidden again.
                const bool hidden = IsHidden(mine);
                editor->SetPartitionType(MbrTypeForFileSystem(fileSystem));
                if (hidden) editor->SetHidden(true);
            }
        } else if (DiskTypeOf(mine) & devmodel::kDiskGpt) {
            RetypeGptDataPartition(mine, fileSystem);
        }
        return new CMomObject<CFormatPartitionPendingOperation>(current, copy, item, mine, fileSystem, label);
    });
}

// ---- label ----

bool CPartitionLabelController::IsApplicable(IManagerItem* item) {
    // Wider than IsChangeablePartition: boot and system partitions can be renamed too, and so can
    // simple volumes on dynamic disks.
    return IsAllocatedPartition(item) && (IsOnWritableBasicDisk(item) || IsWritableSimpleVolume(item)) &&
           HasKnownFileSystem(item) && Facet<IFileSystemPartitionEditor>(item);
}

IObject* CPartitionLabelController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    QString label;
    if (!RunLabelDialog(parent, item, label)) return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        auto* fs = Facet<IFileSystemPartitionEditor>(mine);
        if (!fs) return nullptr;
        // The UTF-8 bytes are a temporary, so the pointer is valid during this call only.
        fs->SetLabel(label.toUtf8().constData());
        return new CMomObject<CPartitionLabelPendingOperation>(current, copy, item, mine, label);
    });
}

// ---- drive letter ----

bool CChangeLetterController::IsApplicable(IManagerItem* item) {
    // Hidden partitions are left out because hiding takes the letter away (see the hide builder).
    return IsAllocatedPartition(item) && IsOnWritableBasicDisk(item) && !IsHidden(item) && !IsBootOrSystem(item) &&
           HasKnownFileSystem(item) && Facet<IVolumeEntryInfo>(item);
}

IObject* CChangeLetterController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const char current = DriveLetterOf(item);
    char letter = 0;
    // Picking the letter the partition already has is treated like cancelling, so no empty
    // operation is queued.
    if (!RunLetterDialog(parent, item, UsedDriveLetters(CurrentModel()), letter) || letter == current) return nullptr;
    // The second parameter is called model here because current already names the old letter.
    return MakeOperationKind([=](IManager* copy, IManager* model) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, model, item);
        auto* volume = Facet<IVolumeEntryInfo>(mine);
        if (!volume) return nullptr;
        volume->SetDriveLetter(letter);
        return new CMomObject<CChangeLetterPendingOperation>(model, copy, item, mine, letter);
    });
}

// ---- set active ----

bool CSetActiveController::IsApplicable(IManagerItem* item) {
    // This may be null, but IsAllocatedPartition is true only for an item with this interface, so
    // entry is not used below unless it exists.
    auto* entry = Facet<IPartitionEntry>(item);
    return IsAllocatedPartition(item) && IsOnWritableBasicDisk(item) && (DiskTypeOf(item) & devmodel::kDiskMbr) &&
           entry->IsPrimary() && !entry->IsActive() && !IsHidden(item);
}

IObject* CSetActiveController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    if (!RunConfirmDialog(parent, QObject::tr("Set Active"), item,
                          QObject::tr("Make this partition the active partition of its disk?")))
        return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        // Tested before the loop: otherwise a target that cannot be edited would leave the other
        // partitions inactive and none active in its place.
        if (!Facet<IPartitionEntryEditor>(mine)) return nullptr;
        // One active partition per disk.
        for (IManagerItem* other : AllocatedPartitions(DiskOf(mine)))
            if (auto* editor = Facet<IPartitionEntryEditor>(other)) editor->SetActive(other == mine);
        return new CMomObject<CPartitionTablePendingOperation>(4099, "Set Active", current, copy, item, mine, false);
    });
}

// ---- hide and unhide ----

bool CHidePartitionController::IsApplicable(IManagerItem* item) {
    if (!IsAllocatedPartition(item) || !IsOnWritableBasicDisk(item) || IsBootOrSystem(item)) return false;
    // One class serves both directions through m_hide, and a partition already in the wanted state
    // is not offered.
    if (IsHidden(item) == m_hide) return false;
    // Unhiding needs no look at the type, since the line above has established that the partition
    // is hidden.
    if (!m_hide) return true;
    if (DiskTypeOf(item) & devmodel::kDiskGpt) return true;
    // On MBR, hiding works through the type byte, so only the types listed are offered; a Linux
    // partition of type 0x83, for one, is not. The entry exists, as IsAllocatedPartition has found
    // it.
    switch (Facet<IPartitionEntry>(item)->GetPartitionType()) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    default:
        return false;
    }
}

IObject* CHidePartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    // Copied to a local so that the builder captures the value and not the controller.
    const bool hide = m_hide;
    if (!RunConfirmDialog(parent, hide ? QObject::tr("Hide") : QObject::tr("Unhide"), item,
                          hide ? QObject::tr("Hide this partition?") : QObject::tr("Unhide this partition?")))
        return nullptr;
    // Taken from the current model when the user confirms, because the builder itself clears the
    // letter in the copy.
    const bool hadLetter = DriveLetterOf(item) != 0;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        auto* editor = Facet<IPartitionEntryEditor>(mine);
        if (!editor) return nullptr;
        editor->SetHidden(hide);
        // A hidden partition has no drive letter.
        if (hide)
            if (auto* volume = Facet<IVolumeEntryInfo>(mine)) volume->SetDriveLetter(0);
        // The last argument is true only when a partition that had a letter is hidden; unhiding
        // passes false and gives no letter back in the model.
        return new CMomObject<CPartitionTablePendingOperation>(4101, hide ? "Hide" : "Unhide", current, copy, item,
                                                               mine, hide && hadLetter);
    });
}

// ---- wipe ----

bool CWipePartitionController::IsApplicable(IManagerItem* item) { return IsChangeablePartition(item); }

IObject* CWipePartitionController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    if (!RunConfirmDialog(parent, QObject::tr("Wipe Data"), item,
                          QObject::tr("Wipe all data on this partition? It cannot be recovered.")))
        return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        auto* fs = Facet<IFileSystemPartitionEditor>(mine);
        if (!fs) return nullptr;
        // A partition of zeros reads back as unformatted.
        fs->SetFileSystemType(devmodel::kFsUnformatted10);
        fs->SetUnrecognized(true);
        fs->SetLabel(nullptr);
        // The partition keeps its place in the table, and only its contents go, so its use drops
        // to 0.
        if (auto* extend = Facet<IFileSystemPartitionExtendInfoEditor>(mine)) extend->SetUsedSectors(0);
        return new CMomObject<CWipePendingOperation>(current, copy, item, mine);
    });
}

// A disk whose table is damaged can be wiped as well: zeroing every sector does not need the
// table, and the disk then gets an empty table of the style the damaged one had.
bool CWipeDiskController::IsApplicable(IManagerItem* item) {
    if (!IsDisk(item) || DiskHoldsBootOrSystem(item)) return false;
    return IsOnWritableBasicDisk(item) || (HasDamagedTable(item) && IsWritableDisk(item));
}

IObject* CWipeDiskController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    if (!RunConfirmDialog(parent, QObject::tr("Wipe Data"), item,
                          QObject::tr("Wipe all data on this disk? It cannot be recovered.")))
        return nullptr;
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = InCopy(copy, current, item);
        // The item is the disk itself here, so its partition manager is asked for directly instead
        // of through DiskOf.
        auto* partitions = Facet<IPartitionManager>(mine);
        if (!partitions) return nullptr;
        // The damaged table is not kept: the wiped disk gets a new, empty one of its style.
        if (HasDamagedTable(mine)) {
            IDeviceManagerModule* module = DeviceModule();
            // Without the GPT bit the style falls to MBR, also when the damaged table left no
            // style bit at all.
            const int style = DiskTypeOf(mine) & devmodel::kDiskGpt ? devmodel::kDiskGpt : devmodel::kDiskMbr;
            if (!module || !module->ConvertDiskType(mine, style)) return nullptr;
        }
        // Goes through a list taken beforehand, so the removals do not disturb the walk; Refresh
        // follows once, after the last of them.
        for (IManagerItem* part : AllocatedPartitions(mine)) partitions->RemovePartition(part);
        partitions->Refresh();
        return new CMomObject<CWipePendingOperation>(current, copy, item, mine);
    });
}

}  // namespace panelhost
