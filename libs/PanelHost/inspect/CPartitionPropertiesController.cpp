/*
 * Gathers what the device model holds on one partition into labelled text rows and shows them in a
 * window. DoUI takes the selected item, tests it and hands the rows from Properties to the dialog,
 * which shows them in the order they were appended. Properties asks the item for its facets, and
 * the facets decide which rows appear: GPT and MBR entries get different identifier rows, and
 * cluster and usage rows need the file-system facet. For a dynamic volume, figures from the
 * volume's record replace those of the entry.
 */
#include "CPartitionPropertiesController.h"

#include <QLocale>
#include <QStringList>

#include "HubFunctions.h"
#include "ItemFacts.h"
#include "PartitionSnapshot.h"
#include "SizeFormat.h"
#include "platform/WinTypes.h"

namespace panelhost {

namespace {
bool IsZero(const GUID& guid) { return guid == GUID{}; }
}  // namespace

bool CPartitionPropertiesController::IsApplicable(IManagerItem* item) { return IsAllocatedPartition(item); }

IObject* CPartitionPropertiesController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    CPropertiesDialog dialog(parent, "PartitionPropertiesDialog", tr("Properties"), item, Properties(item));
    dialog.Run();
    return nullptr;
}

QVector<CPropertiesDialog::Property> CPartitionPropertiesController::Properties(IManagerItem* item) {
    QVector<CPropertiesDialog::Property> out;
    auto* entry = Facet<IPartitionEntry>(item);
    // An item without a partition entry gives an empty list, not rows with blank values.
    if (!entry) return out;
    const QLocale locale;
    const int64_t sectorSize = SectorSizeOf(item);
    // int64_t is plain long on some platforms; the cast settles which toString overload is meant.
    const auto number = [&](int64_t value) { return locale.toString(static_cast<qlonglong>(value)); };
    // The two-argument arg() fills both places in one pass, so text put in for %1 is not searched
    // for %2.
    const auto bytesText = [&](int64_t bytes) { return tr("%1 (%2 bytes)").arg(FormatSize(bytes), number(bytes)); };
    // Null for an MBR entry. This pointer picks the kind text here and the identifier rows further
    // down.
    auto* gpt = Facet<IPartitionEntryGPT>(item);

    out.append({"disk", tr("Disk:"), tr("Disk %1").arg(DiskNumberOf(item))});
    // An MBR dynamic disk's metadata area lies outside the table: it is named for what it holds.
    const QString kind = gpt                       ? tr("GPT partition")
                         : IsLdmMetadataArea(item) ? tr("LDM metadata partition")
                         : entry->IsPrimary()      ? tr("Primary")
                                                   : tr("Logical");
    out.append({"kind", tr("Kind:"), kind});
    out.append({"first", tr("First sector:"), number(entry->GetStartSector())});
    // Inclusive, hence the -1: a start of 2048 and a count of 204800 give 206847.
    out.append({"last", tr("Last sector:"), number(entry->GetStartSector() + entry->GetSectorCount() - 1)});
    out.append({"sectors", tr("Sectors:"), number(entry->GetSectorCount())});
    out.append({"offset", tr("Offset:"), bytesText(entry->GetStartSector() * sectorSize)});
    // A dynamic volume is as large as all its members together, as the list and the map show it;
    // this entry is the volume's member on this disk.
    LdmVolumeRecord volume;
    volume.Clear();
    // The record's fields are used below only when this is true; otherwise the entry and its
    // file-system facet supply the figures.
    const bool dynamic = GetLdmVolumeInfo(item, &volume);
    const int64_t entryBytes = entry->GetSectorCount() * sectorSize;
    // undoValue is read here as the whole volume's size in bytes. If it says 20 GiB and this entry
    // covers 10 GiB, the size row shows 20 GiB and the member row 10 GiB.
    const int64_t size = dynamic ? int64_t(volume.undoValue) : entryBytes;
    out.append({"size", tr("Size:"), bytesText(size)});
    if (dynamic) out.append({"member", tr("On this disk:"), bytesText(entryBytes)});

    if (gpt) {
        // Indexed by GetGptKind, so order and count must match its codes 0 to 7, as must the bound
        // tested below. QT_TR_NOOP only marks the texts for translation; tr() looks them up when
        // the row is built.
        static const char* const kKinds[] = {QT_TR_NOOP("Unused"),
                                             QT_TR_NOOP("EFI system partition"),
                                             QT_TR_NOOP("Microsoft reserved partition"),
                                             QT_TR_NOOP("Data partition"),
                                             QT_TR_NOOP("LDM metadata partition"),
                                             QT_TR_NOOP("LDM data partition"),
                                             QT_TR_NOOP("Recovery partition"),
                                             QT_TR_NOOP("Unknown")};
        const int kind = gpt->GetGptKind();
        // Zeroed first, so a getter that writes nothing leaves a defined value to print.
        GUID type{}, guid{};
        gpt->GetPartitionTypeGuid(&type);
        gpt->GetPartitionGuid(&guid);
        const QString kindName = kind >= 0 && kind <= 7 ? tr(kKinds[kind]) : tr("Unknown");
        out.append({"type", tr("Type:"), tr("%1 (%2)").arg(kindName, GuidToText(type))});
        out.append({"guid", tr("Partition GUID:"), GuidToText(guid)});
        const uint64_t attributes = gpt->GetAttributes();
        // Sixteen digits, padded with zeros. toUpper also raises the prefix, so it is put back:
        // 0xab becomes 0X00000000000000AB, then 0x00000000000000AB. No hex digit is an X, so the
        // replacement touches the prefix alone.
        QString text = QStringLiteral("0x%1").arg(attributes, 16, 16, QChar('0')).toUpper().replace("0X", "0x");
        if (gpt->IsHidden()) text = tr("%1 (hidden)").arg(text);
        out.append({"attributes", tr("Attributes:"), text});
    } else {
        out.append(
            {"type", tr("Type:"),
             QStringLiteral("0x%1").arg(entry->GetPartitionType(), 2, 16, QChar('0')).toUpper().replace("0X", "0x")});
        out.append({"active", tr("Active:"), entry->IsActive() ? tr("Yes") : tr("No")});
    }

    const QString fsName = FileSystemTextOf(item);
    // An empty name is shown as "None", so the row stays in place; label and letter do the same.
    out.append({"fileSystem", tr("File system:"), fsName.isEmpty() ? tr("None") : fsName});
    const QString label = LabelOf(item);
    out.append({"label", tr("Label:"), label.isEmpty() ? tr("None") : label});
    const char letter = DriveLetterOf(item);
    out.append({"letter", tr("Drive letter:"), letter ? QStringLiteral("%1:").arg(QChar(letter)) : tr("None")});

    if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(item)) {
        // In sectors: a record with 4096-byte clusters on 512-byte sectors gives 8. Zero from
        // either source leaves the cluster row out.
        const unsigned perCluster = dynamic && volume.clusterBytes ? unsigned(volume.clusterBytes / sectorSize)
                                                                   : extend->GetSectorsPerCluster();
        if (perCluster)
            out.append({"cluster", tr("Cluster size:"),
                        tr("%1 (%n sector(s))", nullptr, int(perCluster)).arg(FormatSize(perCluster * sectorSize))});
        // Must have the same scope as `size`: the record's total for a dynamic volume, already in
        // bytes, or this partition's sectors turned into bytes.
        const int64_t used = dynamic ? int64_t(volume.usedBytes) : extend->GetUsedSectors() * sectorSize;
        out.append({"used", tr("Used space:"), bytesText(used)});
        // Held at zero, since a used figure larger than the size would otherwise show negative
        // free space.
        out.append({"free", tr("Free space:"), bytesText(std::max<int64_t>(0, size - used))});
        GUID volumeGuid{};
        extend->GetVolumeGuid(&volumeGuid);
        if (!IsZero(volumeGuid)) out.append({"volume", tr("Volume GUID:"), GuidToText(volumeGuid)});
    }

    QStringList roles;
    if (auto* boot = Facet<IPartitionBootInfo>(item)) {
        if (boot->IsSystem()) roles << tr("System (holds the boot manager)");
        if (boot->IsBoot()) roles << tr("Boot (holds the running Windows)");
    }
    if (IsHidden(item)) roles << tr("Hidden");
    // Several roles can apply at once and are joined. "Healthy" means only that no role was found;
    // no check of the file system feeds this row.
    out.append({"status", tr("Status:"), roles.isEmpty() ? tr("Healthy") : roles.join(QStringLiteral(", "))});
    return out;
}

}  // namespace panelhost
