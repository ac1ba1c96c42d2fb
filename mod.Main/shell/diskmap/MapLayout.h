// The widths of the disk map: plain functions of sizes and pixels, computed when a row is
// built or resized, never while painting, and testable without a widget.
//  - A box's stretch is its size in 8 MiB units (0 below 8 MiB).
//  - A row's boxes share the row's width in proportion to their stretches, each at least
//    the minimum width; a box whose share would fall below the minimum keeps the minimum
//    and the others share what is left; pixels lost to rounding go to the largest
//    remainders. Boxes of stretch 0 keep the minimum. When the row is narrower than all
//    minimums together, every box keeps its minimum (the map scrolls).
// So every box keeps its minimum, and a larger region is never narrower than a smaller one.
#pragma once

#include <QVector>

#include <cstdint>

namespace diskmap {

constexpr int kBoxMinWidth = 82;    // a partition box
constexpr int kHeadWidth = 112;     // the disk head of a row, at least
constexpr int kHeadMaxWidth = 300;  // and at most (longer texts are cut)
constexpr int kRowHeight = 90;      // a row
constexpr int kNameInset = 30;      // texts are elided to the width less this

// size / 8 MiB, truncated toward zero; negative sizes count as 0 and a stretch beyond the
// int range is held at its maximum.
int BoxStretch(int64_t bytes);

QVector<int> ComputeBoxWidths(const QVector<int>& stretches, int minWidth, int available);

// The x positions of boxes laid side by side with these widths, from `left`.
QVector<int> BoxPositions(const QVector<int>& widths, int left);

}  // namespace diskmap
