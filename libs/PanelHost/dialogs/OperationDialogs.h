// The dialogs of the partition controllers, each a COperationDialog naming its target. Each
// runs modally through the widget library's modal seam (so tests answer it without anything
// shown); the fields have object names an answerer can fill in before it accepts: "sizeMiB",
// "fileSystem", "label", "letter". A dialog that is not accepted yields nothing.
// The create and format dialogs offer only the file systems whose size limits leave room in the
// partition (writer/fs/FileSystemLimits.h), and every dialog keeps OK disabled, with the reason,
// while the size or the label does not suit the chosen file system (writer/label/LabelRules.h).
// Create's size field (CSizeField) shows under it the sizes it takes (the free space, narrowed
// to what the chosen file system takes) and keeps a size typed outside them as typed, with the
// reason. Labels come back as the file system stores them (FAT in upper case).
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class IManagerItem;

namespace panelhost {

struct CreateChoice {
    int64_t sizeMiB = 0;
    int fileSystem = 0;
    QString label;
    char letter = 0;
};

// Window object names, for answerers: "CreatePartitionDialog", "FormatPartitionDialog",
// "PartitionLabelDialog", "DriveLetterDialog", "ConfirmDialog".
bool RunCreateDialog(QWidget* parent, IManagerItem* target, int64_t maxMiB, uint32_t usedLetters, CreateChoice& choice);
bool RunFormatDialog(QWidget* parent, IManagerItem* target, int& fileSystem, QString& label);
bool RunLabelDialog(QWidget* parent, IManagerItem* target, QString& label);
bool RunLetterDialog(QWidget* parent, IManagerItem* target, uint32_t usedLetters, char& letter);
// A Yes/No question about the target; the title names the operation and the target.
bool RunConfirmDialog(QWidget* parent, const QString& operation, IManagerItem* target, const QString& text);

}  // namespace panelhost
