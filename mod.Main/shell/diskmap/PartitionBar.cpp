/*
 * Chooses a bar's colours from a partition's kind and state, and works out its rectangles without
 * drawing anything.
 */
#include "shell/diskmap/PartitionBar.h"

#include "PartInfo.h"

namespace diskmap {

PartColors GetBarColors(const PartInfo& entry, bool disabled, bool nearlyFull) {
    if (disabled) return GetDisabledColors();
    if (entry.dynamic) {
        switch (entry.ldmVolumeType) {
        case 3:
            return GetPartKindColors(PartKind::Spanned);
        case 4:
            return GetPartKindColors(PartKind::Striped);
        case 5:
            return GetPartKindColors(PartKind::Mirrored);
        case 6:
            return GetPartKindColors(PartKind::Raid5);
        default:
            return GetPartKindColors(PartKind::Simple);
        }
    }
    // Reached for basic partitions alone: a dynamic volume keeps its kind's colours even when
    // nearly full.
    if (nearlyFull) return GetNearlyFullColors();
    return GetPartKindColors(entry.primary ? PartKind::Primary : PartKind::Logical);
}

BarGeometry ComputeBarGeometry(const QRect& bar, int64_t used, int64_t total) {
    BarGeometry geometry;
    geometry.fill = bar;
    geometry.fill.setBottom(bar.bottom() - 4);
    int width = 0;
    // A bar 200 px wide with 25 of 100 bytes used gives 50. The division is done in floating
    // point, as integers would truncate the ratio to 0.
    if (total > 0) width = int(double(bar.width()) * (double(used) / (double(total) * 1.0)));
    if (width <= 0) width = 1;
    geometry.used = geometry.fill;
    geometry.used.setWidth(width);
    geometry.softEdge = width > 5;
    return geometry;
}

}  // namespace diskmap
