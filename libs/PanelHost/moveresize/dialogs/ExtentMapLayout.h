// Where the move/resize map draws what (a pure function, tested without a widget), and how a
// drag on it changes the partition's place: the stretch the partition may use between its
// neighbours, drawn to the width of the map, with the free space before it, the partition (its
// used part darker, a handle at each edge when it can be resized) and the free space after.
// Sizes in sectors; a drag snaps to the alignment and stays within the limits.
#pragma once

#include <QRect>
#include <cstdint>

namespace panelhost::moveresize {

struct ExtentMapState {
    int64_t lo = 0;        // first sector the partition may use
    int64_t hi = 0;        // one past the last
    int64_t start = 0;     // the partition's first sector as chosen
    int64_t count = 0;     // its sectors as chosen
    int64_t used = 0;      // sectors its file system uses
    int64_t minCount = 0;  // limits of its size
    int64_t maxCount = 0;
    int64_t lead = 0;  // sectors before start that move with it
    int64_t alignment = 2048;
    bool resizable = false;
};

struct ExtentMapRects {
    QRect whole;       // the stretch between the neighbours
    QRect freeBefore;  // empty when there is none
    QRect partition;
    QRect used;
    QRect freeAfter;
    QRect leftHandle;  // empty when the partition cannot be resized
    QRect rightHandle;
};

enum class DragPart { kNone, kLeftEdge, kRightEdge, kBody };

ExtentMapRects LayoutExtentMap(const ExtentMapState& state, const QRect& area);
// What a press at `at` takes hold of.
DragPart HitExtentMap(const ExtentMapState& state, const QRect& area, const QPoint& at);
// The state after dragging `part` by dx pixels from `from` (the state when the drag began).
ExtentMapState DragExtentMap(const ExtentMapState& from, const QRect& area, DragPart part, int dx);
// Brings start and count into the limits: the size within [minCount, maxCount] (unless it cannot
// be resized), the partition (and its lead) inside [lo, hi).
ExtentMapState ClampExtent(ExtentMapState state);

}  // namespace panelhost::moveresize
