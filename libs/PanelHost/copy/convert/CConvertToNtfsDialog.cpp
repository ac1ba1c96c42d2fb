/*
 * Asks before a FAT partition becomes NTFS: the constructor works out the staging folder and its
 * room once, for both the text and the check behind the Convert button.
 */
#include "CConvertToNtfsDialog.h"

#include "ConvertStaging.h"
#include "ItemFacts.h"
#include "SizeFormat.h"

namespace panelhost {

CConvertToNtfsDialog::CConvertToNtfsDialog(QWidget* parent, IManagerItem* partition, int64_t usedBytes)
    : COperationDialog(parent, "ConvertToNtfsDialog", tr("Convert to NTFS"), partition) {
    AddTargetLine(partition);
    // With copies at 0, usedBytes drops out of the sum and the room asked for is the flat 64 MiB.
    const ConvertStaging staging = StagingFor(DiskNumberOf(partition), usedBytes, QStringLiteral(".to-ntfs"), 0);
    AddText(tr("NTFS is made around the partition's files, which stay where they lie; only files in the way of "
               "NTFS's own structures are copied to %1 first. Its label and drive letter stay. At least %2 must "
               "be free there for those files and the record that lets an interrupted conversion be put back; "
               "%3 are free.")
                .arg(staging.folder, FormatSize(staging.needed), FormatSize(staging.available)));
    SetMainButton(CBPPopWnd::Ok, tr("Convert"));
    SetValidator([staging] {
        // Enough() is also false for an empty folder, so this case goes first; otherwise the user
        // would read about 0 bytes.
        if (staging.folder.isEmpty()) return tr("The disk of this partition is not in the disk table.");
        if (!staging.Enough())
            return tr("Not enough free space beside the disk image: %1 are needed, %2 are free.")
                .arg(FormatSize(staging.needed), FormatSize(staging.available));
        return QString();
    });
}

}  // namespace panelhost
