// What a file system takes as a volume label, and what it then holds:
//  - FAT: at most 11 characters, printable ASCII without * ? . , ; : / \ | + = < > [ ] ",
//    stored in upper case (as Windows stores it);
//  - NTFS: at most 32 characters, no control characters;
//  - EXT2/3/4: at most 16 bytes of UTF-8, no control characters.
// The label dialogs refuse what a file system does not take, with the reason; what the model
// predicts is the stored form, so the apply finds what it predicted.
#pragma once

#include <QChar>
#include <QString>

#include "writer/InPlaceExport.h"

namespace inplace {

struct LabelCheck {
    enum Problem { kFine, kTooLong, kBadCharacter, kNotSupported };
    Problem problem = kFine;
    int limit = 0;  // kTooLong: the most the file system takes (characters, or bytes for EXT)
    QChar bad;      // kBadCharacter: the first character it does not take
};

DW_INPLACE_EXPORT LabelCheck CheckLabel(int fileSystem, const QString& label);
// The label as the file system will hold it (FAT in upper case).
DW_INPLACE_EXPORT QString StoredLabel(int fileSystem, const QString& label);
// The longest label the file system takes (characters; bytes of UTF-8 for EXT).
DW_INPLACE_EXPORT int MaxLabelLength(int fileSystem);

}  // namespace inplace
