/*
 * Turns failure codes into sentences for the user and passes on one extra detail in words.
 * DescribeFailure keeps no state and depends only on the code and the installed translation. The
 * detail takes a separate path: NoteFailureDetail stores the raw text under a mutex, and
 * TakeFailureDetail shapes it with Sentence, returns it and clears the store.
 */
#include "FailureTexts.h"

#include <QCoreApplication>

#include <mutex>

#include "CommonMbrGptConvertCodes.h"
#include "InPlaceErrors.h"
#include "MoveResizeCodes.h"

namespace panelhost {

namespace {
// Guards the single detail slot, so that noting and taking may happen on different threads.
std::mutex g_detailMutex;
std::string g_detail;

// Qt finds a translation by this context name and the exact English text, so changing either one
// loses the existing translation and shows the English.
QString Tr(const char* text) { return QCoreApplication::translate("FailureTexts", text); }
}  // namespace

QString DescribeFailure(int code) {
    using namespace inplace::failure;
    // Codes of the in-place library, of move and resize and of the disk conversion share this one
    // switch. Their values must therefore stay distinct, because a duplicate case label does not
    // compile.
    switch (code) {
    case kFailTableWrite:
        return Tr("The partition table could not be written to the disk.");
    case kFailDiskWrite:
        return Tr("Writing to the disk failed.");
    case kFailMakeFileSystem:
        return Tr("The file system could not be made on the partition.");
    case kFailLabel:
        return Tr("The label could not be written to the file system.");
    case kFailDriveLetter:
        return Tr("The drive letter could not be assigned.");
    case kFailConversion:
        return Tr("The disk conversion ended with a result this program does not know.");
    case kFailNotSupported:
        return Tr("This operation cannot be carried out on this partition.");
    case kFailDiskRead:
        return Tr("Reading the disk failed.");
    case kFailDiskChanged:
        return Tr(
            "Another program changed the disk after the operation was planned, so its table was not written. "
            "The disks are shown as they are now.");
    // This is the general wording. CPartitionWrite::Open notes a more exact reason with the same
    // code, naming the disk or what blocks it.
    case kFailRecordPending:
        return Tr(
            "The disk still holds the record of an earlier change that was interrupted; restart the program to "
            "finish or undo that change first.");
    // Since this text says that nothing was changed, CPartitionWrite::PutBack adds no sentence of
    // its own when its rollback succeeds.
    case kFailRecord:
        return Tr("The record that makes the change safe to interrupt could not be written, so nothing was changed.");
    case kFailVerify:
        return Tr("Read back, the disk does not hold what the operation wrote.");
    case kFailSize:
        return Tr("The file system does not fit the partition.");
    case kFailUnsound:
        return Tr("The file system's own checker finds it not sound, so it was neither changed nor copied.");
    // Promises that the change was put back, so it suits only a rollback that succeeded. When the
    // rollback fails, PutBack notes a reason that says so.
    case kFailUnsoundResult:
        return Tr("The file system's own checker found the result not sound, so the change was put back.");
    case moveresize::kFailResizeTool:
        return Tr("The file system's own tool refused to resize it; the file system is as it was.");
    case moveresize::kFailNotResizable:
        return Tr("This program cannot resize this partition's file system.");
    // A resize and a move have separate journal codes, but the outcome for the user is the same,
    // so they share one text.
    case moveresize::kFailResizeJournal:
    case moveresize::kFailMoveJournal:
        return Tr("The journal that makes the move safe to interrupt could not be written, so nothing was changed.");
    // This code and the next differ in the state of the disk: here it is back as it was, while
    // below the journal remains and the move is still open. Returning the wrong one would
    // misinform the user about their data.
    case moveresize::kFailMoveData:
        return Tr("Moving the partition's data failed; the disk was put back as it was.");
    case moveresize::kFailMoveUnfinished:
        return Tr(
            "Moving the partition's data failed and the disk could not be put back now. The journal beside the disk "
            "stays, and the next start finishes the move.");
    case moveresize::kFailLayoutChanged:
        return Tr("The partition is no longer where the operation planned it; another program changed the disk.");
    case moveresize::kFailUnfinishedWork:
        return Tr("The disk has an interrupted move or resize to finish first; restart the program.");
    case moveresize::kFailRollBack:
        return Tr("A failed resize could not be undone now; the next start puts the file system back.");
    case CONVERT_ERR_WRITE_LAYOUT:
        return Tr("The new partition table could not be written.");
    case CONVERT_ERR_CREATE_DISK:
        return Tr("The disk could not be given its new partition table or boot code.");
    case CONVERT_ERR_READ_BOOT_SECTORS:
        return Tr("The sectors that receive the new boot code could not be read.");
    case CONVERT_ERR_SOURCE_DISK:
        return Tr("The source disk is missing or incomplete.");
    case CONVERT_ERR_PRECONDITION:
        return Tr("The conversion could not start: the disk could not be opened for writing.");
    case CONVERT_ERR_PARTITIONS:
        return Tr("The partitions could not be read, checked or laid out in the new partition table.");
    case CONVERT_ERR_MBR_LIMIT:
        return Tr("A partition ends beyond the 2 TB an MBR partition table can describe.");
    case CONVERT_ERR_BOOT_FILES:
        return Tr("The boot files could not be copied, or the installed Windows' registry could not be changed.");
    case CONVERT_ERR_BCD:
        return Tr("The boot configuration store could not be made.");
    case CONVERT_ERR_LOCATE_PARTITIONS:
        return Tr("The Windows partition and the partition that receives the boot files were not found.");
    case CONVERT_ERR_NEEDS_MOVES:
        return Tr("Partitions would have to be moved or shrunk first.");
    case CONVERT_ERR_VOLUMES_IN_USE:
        return Tr("The disk's volumes are in use and could not be locked.");
    case CONVERT_ERR_RECORD:
        return Tr(
            "The record that keeps what the conversion overwrites could not be kept beside the disk's image, so the "
            "conversion did not start.");
    case CONVERT_ERR_ESP_FORMAT:
        return Tr("The partition that becomes the EFI system partition could not be formatted FAT32.");
    case CONVERT_ERR_ESP_COPY_BACK:
        return Tr("What the system partition holds could not be copied back onto a new FAT32 file system on it.");
    case CONVERT_ERR_UEFI_BOOT_FILES:
        return Tr("The UEFI boot files could not be written to the EFI system partition.");
    default:
        // An unlisted code is shown in hexadecimal without padding, so 4660 appears as 0x1234.
        return Tr("The operation failed (error code 0x%1).").arg(code, 0, 16);
    }
}

// Makes a raw message fit to stand beside the other sentences: " disk is full " becomes "Disk is
// full."
QString Sentence(const std::string& text) {
    QString s = QString::fromStdString(text).trimmed();
    // Must come before s[0], which needs at least one character. Text made only of spaces ends
    // here as well, because it was trimmed first.
    if (s.isEmpty()) return s;
    s[0] = s[0].toUpper();
    if (!s.endsWith(QLatin1Char('.'))) s += QLatin1Char('.');
    return s;
}

void NoteFailureDetail(const std::string& detail) {
    std::lock_guard<std::mutex> lock(g_detailMutex);
    // One slot is kept, so a newer detail replaces one that was not taken.
    g_detail = detail;
}

QString TakeFailureDetail() {
    std::lock_guard<std::mutex> lock(g_detailMutex);
    // Shaping and clearing happen under the same lock, so a detail noted by another thread in
    // between cannot be lost. With nothing noted the result is empty.
    const QString detail = Sentence(g_detail);
    g_detail.clear();
    return detail;
}

}  // namespace panelhost
