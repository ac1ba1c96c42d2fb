#include "OperationDialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "COperationDialog.h"
#include "DeviceItems.h"
#include "ItemFacts.h"

namespace panelhost {

namespace {
QComboBox* FileSystemBox(QWidget* parent, int current, bool withUnformatted) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("fileSystem"));
    const int codes[] = {devmodel::kFsNtfs, devmodel::kFsFat32, devmodel::kFsExt4, devmodel::kFsFat16};
    for (int code : codes) box->addItem(FileSystemName(code), code);
    if (withUnformatted) box->addItem(FileSystemName(devmodel::kFsUnformatted), int(devmodel::kFsUnformatted));
    const int index = box->findData(current);
    box->setCurrentIndex(index >= 0 ? index : 0);
    return box;
}

QComboBox* LetterBox(QWidget* parent, uint32_t used, char current, bool preferFree) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("letter"));
    box->addItem(QObject::tr("None"), 0);
    if (current) box->addItem(QStringLiteral("%1:").arg(QChar(current)), int(current));
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        if (!(used & (1u << (letter - 'A'))) && letter != current)
            box->addItem(QStringLiteral("%1:").arg(QChar(letter)), int(letter));
    box->setCurrentIndex(current ? 1 : (preferFree && box->count() > 1 ? 1 : 0));
    return box;
}

QLineEdit* LabelEdit(QWidget* parent, const QString& text, int maxLength) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QStringLiteral("label"));
    edit->setMaxLength(maxLength);
    return edit;
}

// What a label field holds, cut to what the file system takes.
QString LabelText(const QLineEdit* edit, int fileSystem) {
    return edit->text().trimmed().left(MaxLabelLength(fileSystem));
}
}  // namespace

int MaxLabelLength(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return 11;
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return 16;
    default:
        return 32;
    }
}

bool RunCreateDialog(QWidget* parent, IManagerItem* target, int64_t maxMiB, uint32_t usedLetters,
                     CreateChoice& choice) {
    if (maxMiB < 1) return false;
    COperationDialog dialog(parent, "CreatePartitionDialog", QObject::tr("Create"), target);
    dialog.AddTargetLine(target);
    auto* size = new QSpinBox(&dialog);
    size->setObjectName(QStringLiteral("sizeMiB"));
    size->setRange(1, static_cast<int>(std::min<int64_t>(maxMiB, 0x7FFFFFFF)));
    size->setValue(size->maximum());
    size->setSuffix(QStringLiteral(" MB"));
    auto* fileSystem = FileSystemBox(&dialog, devmodel::kFsNtfs, true);
    auto* label = LabelEdit(&dialog, QString(), 32);
    auto* letter = LetterBox(&dialog, usedLetters, 0, true);
    dialog.AddRow(QObject::tr("Partition size:"), size);
    dialog.AddRow(QObject::tr("File system:"), fileSystem);
    dialog.AddRow(QObject::tr("Partition label:"), label);
    dialog.AddRow(QObject::tr("Drive letter:"), letter);
    if (!dialog.Run()) return false;
    choice.sizeMiB = size->value();
    choice.fileSystem = fileSystem->currentData().toInt();
    choice.label = LabelText(label, choice.fileSystem);
    choice.letter = static_cast<char>(letter->currentData().toInt());
    return true;
}

bool RunFormatDialog(QWidget* parent, IManagerItem* target, int& fileSystem, QString& label) {
    COperationDialog dialog(parent, "FormatPartitionDialog", QObject::tr("Format"), target);
    dialog.AddTargetLine(target);
    auto* box = FileSystemBox(&dialog, FileSystemOf(target), false);
    auto* edit = LabelEdit(&dialog, LabelOf(target), 32);
    dialog.AddRow(QObject::tr("File system:"), box);
    dialog.AddRow(QObject::tr("Partition label:"), edit);
    dialog.AddWarning(QObject::tr("Formatting erases every file on this partition."));
    if (!dialog.Run()) return false;
    fileSystem = box->currentData().toInt();
    label = LabelText(edit, fileSystem);
    return true;
}

bool RunLabelDialog(QWidget* parent, IManagerItem* target, QString& label) {
    const int fileSystem = FileSystemOf(target);
    COperationDialog dialog(parent, "PartitionLabelDialog", QObject::tr("Change Label"), target);
    dialog.AddTargetLine(target);
    auto* edit = LabelEdit(&dialog, LabelOf(target), MaxLabelLength(fileSystem));
    dialog.AddRow(QObject::tr("Partition label:"), edit);
    if (!dialog.Run()) return false;
    label = LabelText(edit, fileSystem);
    return true;
}

bool RunLetterDialog(QWidget* parent, IManagerItem* target, uint32_t usedLetters, char& letter) {
    COperationDialog dialog(parent, "DriveLetterDialog", QObject::tr("Change Drive Letter"), target);
    dialog.AddTargetLine(target);
    auto* box = LetterBox(&dialog, usedLetters, DriveLetterOf(target), false);
    dialog.AddRow(QObject::tr("Drive letter:"), box);
    if (!dialog.Run()) return false;
    letter = static_cast<char>(box->currentData().toInt());
    return true;
}

bool RunConfirmDialog(QWidget* parent, const QString& operation, IManagerItem* target, const QString& text) {
    return RunConfirm(parent, operation, target, text);
}

}  // namespace panelhost
