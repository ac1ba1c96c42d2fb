/*
 * Turns what the device model knows about disks and partitions into short display texts. Some
 * functions read the caller's snapshot entries (CDiskPartInfo, PartInfo), others query the model
 * item itself through As, where a missing interface leads to a fallback instead of an error. The
 * chosen words go through MakeUiText, which decides between translated and plain text, and are
 * then joined with commas. GetFileSystemText is the exception to mere reading: it may read sectors
 * and store its finding in the model, so calling it has an effect beyond the returned text.
 */
#include "shell/texts/DiskTexts.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "DeviceItems.h"
#include "HubFunctions.h"
#include "PartitionSnapshot.h"
#include "shell/operpanel/FindPartInfoOfWidget.h"

namespace {

// Must stay equal to the context in the QT_TRANSLATE_NOOP marks below: translations are extracted
// under that name and looked up under this one, and a mismatch would leave the texts untranslated.
constexpr const char* kContext = "DiskTexts";

// Gives null both for a null object and for one without the interface, so callers need a single
// test for the two cases.
template <class T>
T* As(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

QString JoinWords(const QStringList& words) { return words.join(QStringLiteral(", ")); }

// An item that cannot report a table state, a null one included, counts as sound.
unsigned TableStateOfDisk(IManagerItem* disk) {
    IDiskTableState* state = As<IDiskTableState>(disk);
    return state ? state->GetTableState() : devmodel::kTableSound;
}

}  // namespace

// The lookup goes by the text itself, so callers pass literals marked with QT_TRANSLATE_NOOP; text
// built at run time would find no translation. The plain path reads the bytes as Latin-1.
QString MakeUiText(const char* text, bool translate) {
    return translate ? QCoreApplication::translate(kContext, text) : QString::fromLatin1(text);
}

QString GetDiskTypeText(const CDiskPartInfo& disk, bool translate) {
    QStringList words;
    // Dynamic is tested first, so such a disk gets no MBR or GPT word. A basic GPT disk that is
    // read-only and attached by USB gives "Basic, GPT, Read-Only, USB".
    if (disk.dynamic) {
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Dynamic"), translate);
    } else if (IsUninitialisedDisk(disk.item)) {
        // No partition table at all: neither style would be true.
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Not Initialized"), translate);
    } else {
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Basic"), translate);
        words << (disk.gpt ? MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "GPT"), translate)
                           : MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "MBR"), translate));
    }
    if (disk.offline) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Offline"), translate);
    if (disk.readOnly) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Read-Only"), translate);
    if (disk.name.contains(QLatin1String("USB Device"), Qt::CaseSensitive))
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "USB"), translate);
    return JoinWords(words);
}

QString GetPartitionFlagsText(const PartInfo& entry, bool translate) {
    QStringList words;
    if (entry.dynamic) {
        words << GetDynamicVolumeTypeText(entry.ldmVolumeType, translate);
        if (entry.system) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "System"), translate);
        if (entry.boot) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Boot"), translate);
    } else {
        if (entry.system) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "System"), translate);
        if (entry.boot) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Boot"), translate);
        if (entry.active) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Active"), translate);
        if (entry.hidden) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Hidden"), translate);
        // Tested before the type, so that a metadata area is named as such and gets neither
        // "Primary" nor "Logical".
        if (IsLdmMetadataArea(entry.item)) {
            words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "LDM Metadata Partition"), translate);
        } else if (entry.partitionType == devmodel::kTypeUnallocated) {
            // Free space is described by what a partition made in it would be.
            const int kind = UnallocatedPlacement(entry.item);
            if (kind == kPlacementPrimary) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Primary"), translate);
            if (kind == kPlacementLogical) words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Logical"), translate);
        } else {
            words << (entry.primary ? MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Primary"), translate)
                                    : MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Logical"), translate));
        }
    }
    // Each word is followed by ", " and the last one is cut off again: an empty word (an
    // unknown volume type) still leaves its separator behind, as "Simple, " never can.
    QString text;
    // For a dynamic system volume of unknown type the words are "" and "System": the loop builds
    // ", System, " and the cut at index 8 leaves ", System". Without any word lastIndexOf gives -1
    // and the result is empty.
    for (const QString& word : words) text += word + QStringLiteral(", ");
    const int last = text.lastIndexOf(QStringLiteral(", "));
    return last < 0 ? QString() : text.left(last);
}

QString GetDynamicVolumeTypeText(int volumeType, bool translate) {
    switch (volumeType) {
    case 0:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Unallocated"), translate);
    case 2:
    case 7:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Simple"), translate);
    case 3:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Spanned"), translate);
    case 4:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Striped"), translate);
    case 5:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Mirror"), translate);
    case 6:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "RAID-5"), translate);
    default:
        return QString();
    }
}

QString GetGptPartitionTypeText(IManagerItem* partition, bool translate) {
    IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition);
    if (!gpt) return QString();
    switch (gpt->GetGptKind()) {
    case devmodel::kGptUnused:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Unused Partition"), translate);
    case devmodel::kGptEfiSystem:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "EFI System Partition"), translate);
    case devmodel::kGptReserved:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Reserved Partition"), translate);
    case devmodel::kGptData:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Data Partition"), translate);
    case devmodel::kGptLdmMetadata:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "LDM Metadata Partition"), translate);
    case devmodel::kGptLdmData:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "LDM Data Partition"), translate);
    case devmodel::kGptRecovery:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Recovery Partition"), translate);
    // This kind has words of its own; the empty text is left for values that no case lists.
    case devmodel::kGptUnknown:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Unknown Partition"), translate);
    default:
        return QString();
    }
}

QString GetGptPartitionFlagsText(IManagerItem* partition, bool translate) {
    if (!partition) return QString();
    PartInfo entry;
    FindPartInfoOfWidget(entry, partition);
    // When the snapshot lookup finds no entry there are no flags to show, but the kind can still
    // be read from the item itself.
    if (!entry.item) return GetGptPartitionTypeText(partition, translate);
    return GetGptPartitionFlagsText(entry, translate);
}

QString GetGptPartitionFlagsText(const PartInfo& entry, bool translate) {
    if (!entry.item) return QString();
    QString word;
    {
        // Each later assignment replaces the earlier word, so the order sets the priority: system,
        // then boot, hidden and active. A data partition that is both active and boot gives "Boot,
        // Data Partition".
        if (entry.active) word = MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Active"), translate);
        if (entry.hidden) word = MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Hidden"), translate);
        if (entry.system)
            word = MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "System"), translate);
        else if (entry.boot)
            word = MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Boot"), translate);
    }
    QString text;
    if (!word.isEmpty()) text = word + QStringLiteral(", ");
    return text + GetGptPartitionTypeText(entry.item, translate);
}

QString GetFileSystemText(unsigned char partitionType, unsigned char fileSystemCode, IManagerItem* partition,
                          bool translate) {
    if (partitionType == 0) return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Unallocated"), translate);
    if (fileSystemCode == devmodel::kFsNotRecognized) {
        IFileSystemPartitionEditor* editor = As<IFileSystemPartitionEditor>(partition);
        // The order of the tests matters: the disk is read only when the result can be stored and
        // the partition type is one that carries a file system. Anything that fails a test is
        // "Other", even if its sectors are blank.
        if (editor && IsFileSystemPartitionType(partition) && IsPartitionStartBlank(partition)) {
            // The result goes into the model, not into the caller's fileSystemCode. A snapshot
            // taken later can carry the new code and skip the read, but a repeated call with the
            // old code classifies the partition again.
            editor->SetFileSystemType(devmodel::kFsUnformatted10);
            return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Unformatted"), translate);
        }
        if (editor) editor->SetFileSystemType(devmodel::kFsUnknown);
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Other"), translate);
    }
    // A file system the code table names only by a shared word shows its own name.
    if (IFileSystemName* named = As<IFileSystemName>(partition))
        if (const char* name = named->GetFileSystemName()) return QString::fromUtf8(name);
    return FileSystemTypeName(fileSystemCode, true);
}

bool IsFileSystemPartitionType(IManagerItem* partition) {
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    if (!entry) return false;
    if (devmodel::IsHiddenMbrType(entry->GetPartitionType())) return true;
    switch (entry->GetPartitionType()) {
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    // GPT entries share one type value, so the kind decides. Only data partitions count, which
    // means that an unrecognised EFI or recovery partition is shown as "Other" without its sectors
    // being read.
    case devmodel::kTypeGpt: {
        IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition);
        return gpt && gpt->GetGptKind() == devmodel::kGptData;
    }
    default:
        return false;
    }
}

bool IsPartitionStartBlank(IManagerItem* partition) {
    IStorageDevice* device = As<IStorageDevice>(partition);
    if (!device) return true;
    unsigned sectorSize = device->GetSectorSize();
    if (sectorSize == 0) sectorSize = 512;
    // With 512-byte sectors this is 512 words of 4 bytes, or 2048 bytes, exactly four sectors;
    // with 4096-byte sectors it is 16384 bytes. The count passed to ReadSectors and this size must
    // change together, or the read would overrun the buffer.
    const size_t words = sectorSize;  // four sectors hold as many 32-bit words as one sector has bytes
    std::unique_ptr<uint32_t[]> buffer(new (std::nothrow) uint32_t[words]());
    if (!buffer) return true;
    if (device->ReadSectors(buffer.get(), 0, 4) == 0) return true;
    // Word 9 begins at byte 9 x 4 = 36. The bytes before it are not looked at, so data there alone
    // still counts as blank.
    for (size_t i = 9; i < words; ++i)
        if (buffer[i] != 0) return false;
    return true;
}

bool IsUninitialisedDisk(IManagerItem* disk) {
    IDiskDeviceType* type = As<IDiskDeviceType>(disk);
    // A damaged table may also leave the type bits unset, so it is ruled out before their absence
    // is taken to mean that the disk has no table.
    if (!type || (TableStateOfDisk(disk) & devmodel::kTableDamaged)) return false;
    return (type->GetDiskType() &
            (devmodel::kDiskDynamic | devmodel::kDiskGpt | devmodel::kDiskMbr | devmodel::kDiskSuperFloppy)) == 0;
}

int UnallocatedPlacement(IManagerItem* space) {
    IPartitionEntry* entry = As<IPartitionEntry>(space);
    IManagerItem* disk = space ? space->GetParent() : nullptr;
    IDiskDeviceType* type = As<IDiskDeviceType>(disk);
    IPartitionManager* partitions = As<IPartitionManager>(disk);
    // The mask keeps the MBR and dynamic bits, and the comparison demands the first set and the
    // second clear, so dynamic MBR disks are refused as well.
    if (!entry || entry->GetPartitionType() != devmodel::kTypeUnallocated || !type || !partitions ||
        (type->GetDiskType() & (devmodel::kDiskMbr | devmodel::kDiskDynamic)) != devmodel::kDiskMbr)
        return kPlacementNone;
    // Inside the extended container only a logical partition fits.
    if (!entry->IsPrimary()) return kPlacementLogical;
    // Counts the used slots. Three primaries without a container make 3, so a primary still fits;
    // three primaries with a container make 4 and nothing does. Logical partitions take no slot of
    // their own, so however many there are, they set the flag once.
    int primaries = 0;
    bool container = false;
    if (IIterator* items = partitions->GetPartitions()) {
        while (IObject* object = items->Next()) {
            IPartitionEntry* other = As<IPartitionEntry>(object);
            if (!other) continue;
            if (other->GetPartitionType() == devmodel::kTypeUnallocated) {
                // Free space that is not primary lies inside the container, so an extended
                // partition without any logical partition in it is noticed too.
                if (!other->IsPrimary()) container = true;
            } else if (other->IsPrimary()) {
                ++primaries;
            } else {
                container = true;
            }
        }
        items->Release();
    }
    // Outside it a partition needs one of the four slots (the container holds one).
    return primaries + (container ? 1 : 0) < 4 ? kPlacementPrimary : kPlacementNone;
}

bool IsDiskTableUnusable(IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    return (TableStateOfDisk(disk) & devmodel::kTableDamaged) || (entry && entry->IsUnsupported());
}

QString GetDiskOpenFailureText(IManagerItem* disk, bool translate) {
    IDiskOpenState* open = As<IDiskOpenState>(disk);
    // An item that cannot report an open state is treated as opened. The empty text doubles as the
    // sign for "no failure", which GetDiskStateText relies on.
    switch (open ? open->GetOpenFailure() : unsigned(devmodel::kDiskOpened)) {
    case devmodel::kDiskOpened:
        return QString();
    case devmodel::kDiskImageMissing:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: the image is missing"), translate);
    case devmodel::kDiskImageIsFolder:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: the image is a folder"), translate);
    case devmodel::kDiskImageIsNoFile:
        return MakeUiText(
            QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: the image is a device or a pipe, not a file"), translate);
    case devmodel::kDiskBlockDeviceNotAllowed:
        return MakeUiText(
            QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: a block device the disk table does not allow"),
            translate);
    case devmodel::kDiskImageDenied:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: access denied"), translate);
    case devmodel::kDiskImageEmpty:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: the image is empty"), translate);
    // Here open cannot be null, since a missing interface took the kDiskOpened case. The number is
    // filled in after translation, so translations must keep the %1.
    case devmodel::kDiskImageSameFile:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: the image is the file of disk %1"),
                          translate)
            .arg(open->GetSameFileDisk());
    // Failure codes without a case of their own still give a text, so a failed disk is never
    // mistaken for one that was opened.
    default:
        return MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Cannot be opened: the image cannot be read"), translate);
    }
}

QString GetDiskStateText(IManagerItem* disk, bool translate) {
    const QString openFailure = GetDiskOpenFailureText(disk, translate);
    if (!openFailure.isEmpty()) return openFailure;
    const unsigned state = TableStateOfDisk(disk);
    QStringList words;
    // Damage is tested first because IsDiskTableUnusable is true for it as well; the second branch
    // is therefore reached only for unsupported tables.
    if (state & devmodel::kTableDamaged)
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Damaged partition table"), translate);
    else if (IsDiskTableUnusable(disk))
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Unsupported partition table"), translate);
    if (state & devmodel::kTableFromBackupGpt)
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Partition table read from its backup"), translate);
    if (state & devmodel::kTableDiskGrown)
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Disk larger than its partition table"), translate);
    // This hint is independent of the table state, so a dynamic disk with a sound table gets a
    // text too.
    IDiskDeviceType* type = As<IDiskDeviceType>(disk);
    if (type && (type->GetDiskType() & devmodel::kDiskDynamic))
        words << MakeUiText(QT_TRANSLATE_NOOP("DiskTexts", "Convert to Basic to change partitions"), translate);
    return JoinWords(words);
}
