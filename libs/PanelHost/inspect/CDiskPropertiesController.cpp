/*
 * Turns what the device model knows of a disk into the rows of its properties window. DoUI passes
 * the selected item to the static Properties, which needs no window and gives each row a fixed
 * key, a translated label and a text. The disk's type bits choose the style and identifier rows,
 * and its table state bits choose the wording of the table row.
 */
#include "CDiskPropertiesController.h"

#include <QLocale>

#include "DiskContents.h"
#include "HubFunctions.h"
#include "ItemFacts.h"
#include "SizeFormat.h"
#include "platform/WinTypes.h"

namespace panelhost {

bool CDiskPropertiesController::IsApplicable(IManagerItem* item) { return IsDisk(item); }

IObject* CDiskPropertiesController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    CPropertiesDialog dialog(parent, "DiskPropertiesDialog", tr("Properties"), item, Properties(item));
    dialog.Run();
    return nullptr;
}

QVector<CPropertiesDialog::Property> CDiskPropertiesController::Properties(IManagerItem* item) {
    QVector<CPropertiesDialog::Property> out;
    auto* disk = Facet<IDiskEntry>(item);
    if (!disk) return out;
    const QLocale locale;
    const int64_t sectorSize = SectorSizeOf(item);
    // The product is formed in 64 bits: 1953525168 sectors of 512 bytes give 1000204886016 bytes,
    // which a 32-bit value could not hold.
    const int64_t bytes = disk->GetTotalSectors() * sectorSize;
    const int type = DiskTypeOf(item);

    out.append({"number", tr("Disk number:"), QString::number(disk->GetDiskNumber())});
    const char* product = disk->GetProductName();
    out.append({"model", tr("Model:"), product && *product ? QString::fromUtf8(product) : tr("Unknown")});
    out.append({"capacity", tr("Capacity:"),
                tr("%1 (%2 bytes)").arg(FormatSize(bytes), locale.toString(static_cast<qlonglong>(bytes)))});
    out.append({"sectors", tr("Total sectors:"), locale.toString(static_cast<qlonglong>(disk->GetTotalSectors()))});
    out.append({"sectorSize", tr("Bytes per sector:"), QString::number(sectorSize)});
    if (auto* geometry = Facet<IDiskGeometry>(item))
        out.append({"geometry", tr("Geometry:"),
                    tr("%1 cylinders, %2 heads, %3 sectors per track")
                        .arg(locale.toString(static_cast<qlonglong>(geometry->GetCylinders())))
                        .arg(geometry->GetTracksPerCylinder())
                        .arg(geometry->GetSectorsPerTrack())});

    QString style = tr("Not initialized");
    // GPT is tested before MBR, so a type with both bits reads as GPT. A type with neither keeps
    // the initial text, even if the dynamic bit is set.
    if (type & devmodel::kDiskGpt)
        style = (type & devmodel::kDiskDynamic) ? tr("Dynamic GPT") : tr("GPT");
    else if (type & devmodel::kDiskMbr)
        style = (type & devmodel::kDiskDynamic) ? tr("Dynamic MBR") : tr("MBR");
    out.append({"style", tr("Partition style:"), style});
    // Padded to eight hexadecimal digits, so 0x1A2B3C shows as 001A2B3C. Unlike the style, this
    // test and the GPT one below are independent: a type with both bits gets both rows.
    if (type & devmodel::kDiskMbr)
        out.append({"signature", tr("Disk signature:"),
                    QStringLiteral("%1").arg(disk->GetSignature(), 8, 16, QChar('0')).toUpper()});
    if (type & devmodel::kDiskGpt) {
        GUID guid{};
        disk->GetDiskGuid(&guid);
        out.append({"guid", tr("Disk GUID:"), GuidToText(guid)});
    }

    const unsigned state = TableStateOf(item);
    QString table = tr("Intact");
    // Several state bits may be set but one text is shown, so the order ranks them: damage hides
    // the backup note, which hides the note on a grown disk. A type of 0 with the damaged bit
    // skips the first branch and reads as damaged, not as uninitialized.
    if (type == 0 && !(state & devmodel::kTableDamaged))
        table = tr("None: the disk is not initialized");
    else if (state & devmodel::kTableDamaged)
        table = tr("Damaged: its partitions cannot be read");
    else if (state & devmodel::kTableFromBackupGpt)
        table = tr("The primary GPT is damaged; the partitions were read from its backup");
    else if (state & devmodel::kTableDiskGrown)
        table = tr("The disk is larger than its GPT says; the space past its end is not usable yet");
    out.append({"table", tr("Partition table:"), table});
    out.append({"partitions", tr("Partitions:"), QString::number(AllocatedEntriesOf(item).size())});

    QString status = disk->IsOnline() ? tr("Online") : tr("Offline");
    // Wraps the text chosen above, so a disk can read "Offline, read-only".
    if (disk->IsReadOnly()) status = tr("%1, read-only").arg(status);
    out.append({"status", tr("Status:"), status});
    out.append({"device", tr("Device:"), QString::fromStdString(DevicePathOf(item))});
    return out;
}

}  // namespace panelhost
