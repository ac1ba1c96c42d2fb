/*
 * Classifies a partition entry and maps the resulting kind to its colours and its translated
 * label. GetPartKind comes first in that path and may answer no kind at all; the two switches over
 * PartKind then have a default branch, so they return a usable value even for a number cast from
 * outside the enum. The functions keep no state.
 */
#include "shell/legend/PartColorTable.h"

#include <QCoreApplication>

#include "PartInfo.h"

PartColors GetPartKindColors(PartKind kind) {
    switch (kind) {
    case PartKind::Logical:
        return {QColor(110, 217, 149), QColor(82, 205, 124), QColor(237, 250, 241)};
    case PartKind::Simple:
        return {QColor(222, 237, 54), QColor(202, 215, 51), QColor(249, 251, 234)};
    case PartKind::Spanned:
        return {QColor(175, 156, 246), QColor(162, 141, 244), QColor(245, 243, 253)};
    case PartKind::Mirrored:
        return {QColor(252, 130, 154), QColor(226, 93, 120), QColor(252, 238, 241)};
    case PartKind::Striped:
        return {QColor(249, 155, 59), QColor(247, 107, 28), QColor(254, 240, 232)};
    case PartKind::Raid5:
        return {QColor(82, 225, 249), QColor(30, 207, 236), QColor(232, 250, 253)};
    // Unallocated shares this branch so that a caller asking for its colours still gets valid
    // ones; a number outside the enum ends here too.
    case PartKind::Primary:
    case PartKind::Unallocated:
    default:
        return {QColor(93, 160, 255), QColor(53, 137, 255), QColor(233, 244, 255)};
    }
}

PartColors GetNearlyFullColors() { return {QColor(255, 112, 112), QColor(255, 67, 67), QColor(255, 240, 240)}; }

// Start and end are equal, so a gradient made from them is a flat colour.
PartColors GetDisabledColors() { return {QColor(145, 213, 247), QColor(145, 213, 247), QColor(232, 249, 242)}; }

std::optional<PartKind> GetPartKind(const PartInfo& entry) {
    // This test must precede the one for dynamic disks: free space there would otherwise be sorted
    // by its volume type and could lose its kind.
    if (entry.IsUnallocated()) return PartKind::Unallocated;
    if (entry.dynamic) {
        switch (entry.ldmVolumeType) {
        case 2:
        case 7:
            return PartKind::Simple;
        case 3:
            return PartKind::Spanned;
        case 4:
            return PartKind::Striped;
        case 5:
            return PartKind::Mirrored;
        case 6:
            return PartKind::Raid5;
        default:
            // No kind is a regular answer, not an error; the legend leaves such an entry out.
            return std::nullopt;
        }
    }
    return entry.primary ? PartKind::Primary : PartKind::Logical;
}

// A free function has no tr() of its own, so the context is given by name; it must stay equal to
// the one in the translation files, or the labels appear untranslated.
QString GetPartKindLabel(PartKind kind) {
    switch (kind) {
    case PartKind::Primary:
        return QCoreApplication::translate("CPartColorIdentify", "Primary");
    case PartKind::Logical:
        return QCoreApplication::translate("CPartColorIdentify", "Logical");
    case PartKind::Simple:
        return QCoreApplication::translate("CPartColorIdentify", "Simple");
    case PartKind::Spanned:
        return QCoreApplication::translate("CPartColorIdentify", "Spanned");
    case PartKind::Mirrored:
        return QCoreApplication::translate("CPartColorIdentify", "Mirrored");
    case PartKind::Striped:
        return QCoreApplication::translate("CPartColorIdentify", "Stripped");
    case PartKind::Raid5:
        return QCoreApplication::translate("CPartColorIdentify", "RAID-5");
    case PartKind::Unallocated:
    default:
        return QCoreApplication::translate("CPartColorIdentify", "Unallocated");
    }
}
