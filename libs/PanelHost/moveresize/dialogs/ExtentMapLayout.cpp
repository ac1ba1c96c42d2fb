/*
 * Translates sectors to pixels for drawing and pixels back to sectors for dragging. HitExtentMap
 * tests the rectangles LayoutExtentMap makes, and the part it finds tells DragExtentMap which end
 * moves; a drag that changes anything passes through ClampExtent last. No state is kept here, so
 * the caller must hold the one from the start of the drag.
 */
#include "ExtentMapLayout.h"

#include <algorithm>

namespace panelhost::moveresize {

namespace {
constexpr int kHandle = 6;  // pixels of a handle
constexpr int kMinimumBox = 12;

// Rounds to the nearest step, alike in both directions: with step 2048, 1500 gives 2048, -1500
// gives -2048 and 1000 gives 0.
int64_t Snap(int64_t value, int64_t step) {
    if (step <= 1) return value;
    if (value < 0) return -Snap(-value, step);
    return (value + step / 2) / step * step;
}

int XOf(const ExtentMapState& s, const QRect& area, int64_t sector) {
    const double span = double(std::max<int64_t>(1, s.hi - s.lo));
    return area.left() + int(double(sector - s.lo) / span * area.width() + 0.5);
}
}  // namespace

ExtentMapRects LayoutExtentMap(const ExtentMapState& s, const QRect& area) {
    ExtentMapRects r;
    r.whole = area;
    int left = XOf(s, area, s.start - s.lead);
    int right = XOf(s, area, s.start + s.count);
    // A small partition keeps a box one can take hold of.
    if (right - left < kMinimumBox) {
        // At the right border the box grows leftwards: with the area ending before 418 and left at
        // 414, it becomes 406 to 418. Twelve pixels hold both handles without overlap.
        right = std::min(area.right() + 1, left + kMinimumBox);
        left = std::min(left, right - kMinimumBox);
    }
    r.partition = QRect(QPoint(left, area.top()), QPoint(right - 1, area.bottom()));
    if (left > area.left()) r.freeBefore = QRect(QPoint(area.left(), area.top()), QPoint(left - 1, area.bottom()));
    if (right <= area.right()) r.freeAfter = QRect(QPoint(right, area.top()), QPoint(area.right(), area.bottom()));
    const double share = s.count > 0 ? std::min(1.0, double(s.used) / double(s.count)) : 0.0;
    const int usedWidth = int(share * r.partition.width() + 0.5);
    if (usedWidth > 0) r.used = QRect(r.partition.left(), area.top(), usedWidth, area.height());
    if (s.resizable) {
        r.leftHandle = QRect(r.partition.left(), area.top(), kHandle, area.height());
        r.rightHandle = QRect(r.partition.right() - kHandle + 1, area.top(), kHandle, area.height());
    }
    return r;
}

DragPart HitExtentMap(const ExtentMapState& s, const QRect& area, const QPoint& at) {
    const ExtentMapRects r = LayoutExtentMap(s, area);
    // Handles lie inside the partition box, so they are tested first; without them the whole box
    // counts as the body.
    if (r.leftHandle.contains(at)) return DragPart::kLeftEdge;
    if (r.rightHandle.contains(at)) return DragPart::kRightEdge;
    if (r.partition.contains(at)) return DragPart::kBody;
    return DragPart::kNone;
}

ExtentMapState ClampExtent(ExtentMapState s) {
    if (s.resizable) s.count = std::clamp(s.count, std::min(s.minCount, s.maxCount), s.maxCount);
    // The size is settled before the start, whose upper limit depends on it. Room wins over
    // minCount here, which also keeps the range of the next clamp in order.
    s.count = std::min(s.count, s.hi - s.lo - s.lead);
    s.start = std::clamp(s.start, s.lo + s.lead, s.hi - s.count);
    return s;
}

ExtentMapState DragExtentMap(const ExtentMapState& from, const QRect& area, DragPart part, int dx) {
    ExtentMapState s = from;
    const double perPixel = double(std::max<int64_t>(1, s.hi - s.lo)) / std::max(1, area.width());
    // The distance is snapped, not the position: at 2500 sectors per pixel, 3 pixels give 7500,
    // snapped to 8192.
    const int64_t delta = Snap(int64_t(dx * perPixel), s.alignment);
    const int64_t end = from.start + from.count;
    switch (part) {
    case DragPart::kBody:
        s.start = from.start + delta;
        // Past the end it takes the last aligned start that fits: hi 10240 and count 4000 give
        // 6240, then 6144.
        if (s.start + s.count > s.hi) s.start = (s.hi - s.count) / s.alignment * s.alignment;
        // Works out to lo + lead; tested second because rounding down above can land before it.
        if (s.start - s.lead < s.lo) s.start = from.start - (from.start - from.lead - s.lo);
        break;
    case DragPart::kLeftEdge: {
        if (!s.resizable) return from;
        // The end stays; the start moves within the size limits and the free room before.
        int64_t start = std::max(from.start + delta, s.lo + s.lead);
        // The largest size sets the lowest start and the smallest size the highest: with end 10240
        // and sizes 3000 to 8192, start stays within 2048 to 7240.
        start = std::clamp(start, end - s.maxCount, end - std::min(s.minCount, from.count));
        s.start = start;
        s.count = end - start;
        break;
    }
    case DragPart::kRightEdge:
        if (!s.resizable) return from;
        s.count =
            std::clamp(from.count + delta, std::min(s.minCount, from.count), std::min(s.maxCount, s.hi - s.start));
        break;
    case DragPart::kNone:
        return from;
    }
    return ClampExtent(s);
}

}  // namespace panelhost::moveresize
