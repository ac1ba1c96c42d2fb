/*
 * Decides whether a file system takes a label, and in which form it holds it, from the file-system
 * code and the text alone, without touching a disk. A bad character is reported before excess
 * length.
 */
#include "writer/label/LabelRules.h"

#include "DeviceItems.h"

namespace inplace {

namespace {
bool IsFat(int fs) { return fs == devmodel::kFsFat12 || fs == devmodel::kFsFat16 || fs == devmodel::kFsFat32; }
bool IsExt(int fs) { return fs == devmodel::kFsExt2 || fs == devmodel::kFsExt3 || fs == devmodel::kFsExt4; }
}  // namespace

// Falls back to 32 for codes other than FAT and EXT, so CheckLabel has to refuse unsupported file
// systems before asking.
int MaxLabelLength(int fileSystem) {
    if (IsFat(fileSystem)) return 11;
    if (IsExt(fileSystem)) return 16;
    return 32;
}

LabelCheck CheckLabel(int fileSystem, const QString& label) {
    LabelCheck check;
    const bool fat = IsFat(fileSystem), ext = IsExt(fileSystem);
    if (!fat && !ext && fileSystem != devmodel::kFsNtfs) {
        check.problem = LabelCheck::kNotSupported;
        return check;
    }
    static const QString kFatRefused = QStringLiteral("*?.,;:/\\|+=<>[]\"");
    for (const QChar c : label) {
        const bool bad =
            c.unicode() < 0x20 || c.unicode() == 0x7F || (fat && (c.unicode() > 0x7E || kFatRefused.contains(c)));
        if (bad) {
            check.problem = LabelCheck::kBadCharacter;
            check.bad = c;
            return check;
        }
    }
    // EXT counts encoded bytes: nine "é" take 18 bytes and are refused, though they are only nine
    // characters.
    const int length = ext ? label.toUtf8().size() : label.size();
    if (length > MaxLabelLength(fileSystem)) {
        check.problem = LabelCheck::kTooLong;
        check.limit = MaxLabelLength(fileSystem);
    }
    return check;
}

QString StoredLabel(int fileSystem, const QString& label) { return IsFat(fileSystem) ? label.toUpper() : label; }

}  // namespace inplace
