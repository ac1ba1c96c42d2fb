// The one colour table of partition kinds: the map's used-space bars and the legend's
// swatches both take their colours from here, so the two can never disagree. Each kind
// has a gradient start, a gradient end and a light fill for the free part of a bar.
#pragma once

#include <QColor>
#include <QString>

#include <optional>

struct PartInfo;

// The kinds in the order the legend shows them.
enum class PartKind : int {
    Primary = 0,
    Logical = 1,
    Simple = 2,
    Spanned = 3,
    Mirrored = 4,
    Striped = 5,
    Raid5 = 6,
    Unallocated = 7,
};

struct PartColors {
    QColor start;
    QColor end;
    QColor fill;
};

// The colours of a kind; Unallocated has none (it is drawn from an image) and answers the
// primary colours.
PartColors GetPartKindColors(PartKind kind);
// The bar of a nearly full partition on a basic disk, and of a disabled box.
PartColors GetNearlyFullColors();
PartColors GetDisabledColors();

// The kind of an entry: unallocated space; on a dynamic disk the volume type (2 and 7
// simple, 3 spanned, 4 striped, 5 mirror, 6 RAID-5; none for any other type); otherwise
// primary or logical.
std::optional<PartKind> GetPartKind(const PartInfo& entry);

// The legend's label of a kind, translated in the legend's context.
QString GetPartKindLabel(PartKind kind);
