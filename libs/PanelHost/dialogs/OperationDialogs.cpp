/*
 * Builds the create, format, label and letter dialogs from shared field makers and reads the
 * choices back once a dialog is accepted. Each maker parents its field to the dialog, and the Run
 * functions use the raw pointers only while their local dialog lives. Validators return the reason
 * a choice cannot be taken, an empty string meaning that it can. Outputs are written only after
 * Run succeeds, so a dialog that is not accepted leaves the caller's variables as they were.
 */
#include "OperationDialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "COperationDialog.h"
#include "CSizeField.h"
#include "DeviceItems.h"
#include "ItemFacts.h"
#include "texts/SizeFormat.h"
#include "writer/fs/FileSystemLimits.h"
#include "writer/label/LabelRules.h"

namespace panelhost {

namespace {
constexpr int64_t kMiB = 1 << 20;

// The context of this file's texts.
struct OperationDialogs {
    Q_DECLARE_TR_FUNCTIONS(OperationDialogs)
};

// The file systems offered: those this build makes whose limits leave room between
// smallestMiB and largestMiB (Unformatted always, when asked for).
QComboBox* FileSystemBox(QWidget* parent, int current, bool withUnformatted, unsigned sectorSize, int64_t smallestMiB,
                         int64_t largestMiB) {
    // Each entry carries its file system code as item data; callers read the choice from there and
    // not from the shown name.
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("fileSystem"));
    const int order[] = {devmodel::kFsNtfs, devmodel::kFsFat32, devmodel::kFsExt4, devmodel::kFsFat16};
    for (int code : order) {
        const inplace::SizeLimits limits = inplace::LimitsOf(code, sectorSize);
        // Two ranges overlap when each starts no later than the other ends. With smallest and
        // largest both 100, a file system that needs 260 MiB fails the first test and one that
        // ends at 32 MiB fails the second. A maxBytes of 0 fails the second test whenever
        // smallestMiB is at least 1.
        if (limits.minBytes <= uint64_t(largestMiB) * kMiB && limits.maxBytes >= uint64_t(smallestMiB) * kMiB)
            box->addItem(FileSystemName(code), code);
    }
    if (withUnformatted) box->addItem(FileSystemName(devmodel::kFsUnformatted), int(devmodel::kFsUnformatted));
    const int index = box->findData(current);
    // findData gives -1 when the current file system is not offered; the first entry is then
    // preselected.
    box->setCurrentIndex(index >= 0 ? index : 0);
    return box;
}

// Lists "None" (data 0), then the current letter, then the free letters from C to Z, with the
// character code as data. In used, bit 0 stands for A, so E is bit 4 (mask 16).
QComboBox* LetterBox(QWidget* parent, uint32_t used, char current, bool preferFree) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("letter"));
    box->addItem(OperationDialogs::tr("None"), 0);
    if (current) box->addItem(QStringLiteral("%1:").arg(QChar(current)), int(current));
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        if (!(used & (1u << (letter - 'A'))) && letter != current)
            box->addItem(QStringLiteral("%1:").arg(QChar(letter)), int(letter));
    // Entry 1 is the current letter if there is one, otherwise the first free letter. Without a
    // current letter it is chosen only when preferFree is set and a free letter exists; else
    // "None" stays selected.
    box->setCurrentIndex(current ? 1 : (preferFree && box->count() > 1 ? 1 : 0));
    return box;
}

QLineEdit* LabelEdit(QWidget* parent, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QStringLiteral("label"));
    // This only caps the typing, and cuts a longer initial text. The limit of the chosen file
    // system is checked separately by LabelReason.
    edit->setMaxLength(64);
    return edit;
}

QString LabelText(const QLineEdit* edit) { return edit->text().trimmed(); }

// Why the label does not suit the file system, or nothing.
QString LabelReason(int fileSystem, const QString& label) {
    const inplace::LabelCheck check = inplace::CheckLabel(fileSystem, label);
    const QString name = FileSystemName(fileSystem);
    switch (check.problem) {
    case inplace::LabelCheck::kTooLong:
        // The limit of the ext family is counted in bytes, so a label with non-ASCII characters
        // can reach it with fewer characters than the number shown.
        return fileSystem == devmodel::kFsExt4 || fileSystem == devmodel::kFsExt2 || fileSystem == devmodel::kFsExt3
                   ? OperationDialogs::tr("An %1 label takes at most %2 bytes.").arg(name).arg(check.limit)
                   : OperationDialogs::tr("A %1 label takes at most %2 characters.").arg(name).arg(check.limit);
    case inplace::LabelCheck::kBadCharacter:
        return OperationDialogs::tr("A %1 label cannot hold the character \"%2\".").arg(name, QString(check.bad));
    default:
        return QString();
    }
}

// Why a file system does not fit a partition of the size, or nothing.
QString SizeReason(int fileSystem, int64_t bytes, unsigned sectorSize) {
    const inplace::SizeLimits limits = inplace::LimitsOf(fileSystem, sectorSize);
    // A maxBytes of 0 stands for a file system without size limits, so no size is refused. Past
    // this line the size does not fit, and whatever is not below the minimum is reported as too
    // large.
    if (limits.maxBytes == 0 || inplace::FitsFileSystem(fileSystem, uint64_t(bytes), sectorSize)) return QString();
    const QString name = FileSystemName(fileSystem);
    if (uint64_t(bytes) < limits.minBytes)
        return OperationDialogs::tr("%1 needs a partition of at least %2.")
            .arg(name, FormatSize(int64_t(limits.minBytes)));
    return OperationDialogs::tr("%1 takes a partition of at most %2.").arg(name, FormatSize(int64_t(limits.maxBytes)));
}

struct SizeRange {
    int least = 1;
    int most = 1;
};

// The whole MB a new partition may take in spaceMiB with the file system (Unformatted: any).
SizeRange AllowedMiB(int fileSystem, unsigned sectorSize, int spaceMiB) {
    SizeRange range{1, spaceMiB};
    const inplace::SizeLimits limits = inplace::LimitsOf(fileSystem, sectorSize);
    if (limits.maxBytes == 0) return range;
    // The minimum is rounded up and the maximum down, so that both ends in whole MB stay within
    // the byte limits. A limit of 33,000,000 bytes is about 31.5 MiB: as a minimum it becomes 32,
    // as a maximum 31.
    const int64_t least = int64_t((limits.minBytes + kMiB - 1) / kMiB);
    const int64_t most = int64_t(limits.maxBytes / kMiB);
    // Clamping needs spaceMiB to be at least 1. The second clamp starts at range.least, which
    // keeps least <= most: with 20 MB of space and a minimum of 32 the range becomes 20 to 20, and
    // SizeReason is what refuses that size.
    range.least = int(std::clamp<int64_t>(least, 1, spaceMiB));
    range.most = int(std::clamp<int64_t>(most, range.least, spaceMiB));
    return range;
}

// Size in bytes, or 0 for an item that is no partition entry.
int64_t SizeOf(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? entry->GetSectorCount() * int64_t(SectorSizeOf(item)) : 0;
}
}  // namespace

bool RunCreateDialog(QWidget* parent, IManagerItem* target, int64_t maxMiB, uint32_t usedLetters,
                     CreateChoice& choice) {
    // Less than one whole MB leaves nothing to offer, and the ranges worked out below rely on at
    // least 1.
    if (maxMiB < 1) return false;
    const unsigned sectorSize = SectorSizeOf(target);
    // The spin box holds an int, so larger spaces are capped at its greatest value.
    const int spaceMiB = static_cast<int>(std::min<int64_t>(maxMiB, 0x7FFFFFFF));
    COperationDialog dialog(parent, "CreatePartitionDialog", OperationDialogs::tr("Create"), target);
    dialog.AddTargetLine(target);
    auto* size = new CSizeField(&dialog);
    size->setObjectName(QStringLiteral("sizeMiB"));
    size->SetAllowed(1, spaceMiB);
    size->setValue(spaceMiB);
    auto* fileSystem = FileSystemBox(&dialog, devmodel::kFsNtfs, true, sectorSize, 1, maxMiB);
    auto* label = LabelEdit(&dialog, QString());
    auto* letter = LetterBox(&dialog, usedLetters, 0, true);
    dialog.AddRow(OperationDialogs::tr("Partition size:"), size);
    // The sizes allowed, under the field: the free space, narrowed to what the file system takes.
    QLabel* range = dialog.AddNote(QString());
    range->setObjectName(QStringLiteral("sizeRange"));
    dialog.AddRow(OperationDialogs::tr("File system:"), fileSystem);
    dialog.AddRow(OperationDialogs::tr("Partition label:"), label);
    dialog.AddRow(OperationDialogs::tr("Drive letter:"), letter);
    // Each run works out the range anew for the chosen file system, so the arrows' bounds and the
    // note under the field follow the file system box.
    dialog.SetValidator([=] {
        const int code = fileSystem->currentData().toInt();
        const SizeRange allowed = AllowedMiB(code, sectorSize, spaceMiB);
        size->SetAllowed(allowed.least, allowed.most);
        range->setText(size->RangeText());
        // This tests the whole free space, not the narrowed range. In 5000 MB of space, 4500 MB
        // passes here even if the file system stops at 4000, and SizeReason then names the file
        // system as the cause. The narrowed range lies within 1 to spaceMiB, so a size stopped
        // here gets a text.
        if (!size->HasSize() || size->value() < 1 || size->value() > spaceMiB) return size->OutOfRangeReason();
        if (code == devmodel::kFsUnformatted) return QString();
        const QString reason = SizeReason(code, int64_t(size->value()) * kMiB, sectorSize);
        return reason.isEmpty() ? LabelReason(code, LabelText(label)) : reason;
    });
    if (!dialog.Run()) return false;
    choice.sizeMiB = size->value();
    choice.fileSystem = fileSystem->currentData().toInt();
    // A label typed before switching to Unformatted is dropped, since there is no file system to
    // hold it.
    choice.label = choice.fileSystem == devmodel::kFsUnformatted
                       ? QString()
                       : inplace::StoredLabel(choice.fileSystem, LabelText(label));
    choice.letter = static_cast<char>(letter->currentData().toInt());
    return true;
}

bool RunFormatDialog(QWidget* parent, IManagerItem* target, int& fileSystem, QString& label) {
    const unsigned sectorSize = SectorSizeOf(target);
    const int64_t bytes = SizeOf(target);
    COperationDialog dialog(parent, "FormatPartitionDialog", OperationDialogs::tr("Format"), target);
    dialog.AddTargetLine(target);
    // The size is fixed, so both bounds are the same whole number of MiB, rounded down. The
    // validator checks the exact byte count again.
    auto* box = FileSystemBox(&dialog, FileSystemOf(target), false, sectorSize, bytes / kMiB, bytes / kMiB);
    auto* edit = LabelEdit(&dialog, LabelOf(target));
    dialog.AddRow(OperationDialogs::tr("File system:"), box);
    dialog.AddRow(OperationDialogs::tr("Partition label:"), edit);
    dialog.AddWarning(OperationDialogs::tr("Formatting erases every file on this partition."));
    dialog.SetValidator([=] {
        // An empty box has no current data, so this has to be answered before the code is read
        // from it.
        if (box->count() == 0)
            return OperationDialogs::tr("The partition is too small for any file system this program makes.");
        const int code = box->currentData().toInt();
        const QString reason = SizeReason(code, bytes, sectorSize);
        return reason.isEmpty() ? LabelReason(code, LabelText(edit)) : reason;
    });
    if (!dialog.Run()) return false;
    fileSystem = box->currentData().toInt();
    label = inplace::StoredLabel(fileSystem, LabelText(edit));
    return true;
}

bool RunLabelDialog(QWidget* parent, IManagerItem* target, QString& label) {
    const int fileSystem = FileSystemOf(target);
    COperationDialog dialog(parent, "PartitionLabelDialog", OperationDialogs::tr("Change Label"), target);
    dialog.AddTargetLine(target);
    auto* edit = LabelEdit(&dialog, LabelOf(target));
    dialog.AddRow(OperationDialogs::tr("Partition label:"), edit);
    // The label is judged by the file system the partition already has, which cannot change while
    // the dialog is open.
    dialog.SetValidator([=] { return LabelReason(fileSystem, LabelText(edit)); });
    if (!dialog.Run()) return false;
    label = inplace::StoredLabel(fileSystem, LabelText(edit));
    return true;
}

bool RunLetterDialog(QWidget* parent, IManagerItem* target, uint32_t usedLetters, char& letter) {
    COperationDialog dialog(parent, "DriveLetterDialog", OperationDialogs::tr("Change Drive Letter"), target);
    dialog.AddTargetLine(target);
    // With preferFree false, a partition without a letter opens on "None", so accepting the dialog
    // unchanged does not assign one.
    auto* box = LetterBox(&dialog, usedLetters, DriveLetterOf(target), false);
    dialog.AddRow(OperationDialogs::tr("Drive letter:"), box);
    if (!dialog.Run()) return false;
    letter = static_cast<char>(box->currentData().toInt());
    return true;
}

bool RunConfirmDialog(QWidget* parent, const QString& operation, IManagerItem* target, const QString& text) {
    return RunConfirm(parent, operation, target, text);
}

}  // namespace panelhost
