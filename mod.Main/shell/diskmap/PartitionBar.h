// What a partition box's used-space bar shows, as plain values: the colours by kind and
// state, and the rectangles of the light fill, the used block and its soft edge for a bar
// of a given size. The box's paint handler only draws what these say.
#pragma once

#include <QColor>
#include <QRect>

#include <cstdint>

#include "shell/legend/PartColorTable.h"

struct PartInfo;

namespace diskmap {

// Gradient start, gradient end and free-space fill of a box's bar: disabled first, then on
// a dynamic disk the volume's kind (simple for any type other than spanned, striped,
// mirror and RAID-5), then nearly full, then primary or logical.
PartColors GetBarColors(const PartInfo& entry, bool disabled, bool nearlyFull);

struct BarGeometry {
    QRect fill;             // the whole bar less its bottom 4 px
    QRect used;             // the used part, at least 1 px wide
    bool softEdge = false;  // drawn around the used part when it is wider than 5 px
};

// The geometry of a bar in `bar` for used of total bytes (a total of 0 gives 1 px).
BarGeometry ComputeBarGeometry(const QRect& bar, int64_t used, int64_t total);

}  // namespace diskmap
