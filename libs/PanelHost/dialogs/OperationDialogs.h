// The small dialogs of the operation controllers. Each runs modally through the widget
// library's modal seam (so tests answer it without anything shown); the fields have
// object names an answerer can fill in before it accepts: "sizeMiB", "fileSystem",
// "label", "letter". A dialog that is not accepted yields nothing.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

namespace panelhost {

struct CreateChoice {
    int64_t sizeMiB = 0;
    int fileSystem = 0;
    QString label;
    char letter = 0;
};

// Window object names, for answerers: "CreatePartitionDialog", "FormatPartitionDialog",
// "PartitionLabelDialog", "DriveLetterDialog", "ConfirmDialog".
bool RunCreateDialog(QWidget* parent, int64_t maxMiB, uint32_t usedLetters, CreateChoice& choice);
bool RunFormatDialog(QWidget* parent, int currentFileSystem, const QString& currentLabel, int& fileSystem,
                     QString& label);
bool RunLabelDialog(QWidget* parent, int fileSystem, const QString& currentLabel, QString& label);
bool RunLetterDialog(QWidget* parent, uint32_t usedLetters, char currentLetter, char& letter);
bool RunConfirmDialog(QWidget* parent, const QString& text);

// The longest label each file system takes.
int MaxLabelLength(int fileSystem);

}  // namespace panelhost
