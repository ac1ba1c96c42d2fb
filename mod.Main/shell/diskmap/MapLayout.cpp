/*
 * Turns region sizes into stretches, stretches into pixel widths that fill a row, and widths into
 * x positions. Products and sums are taken in 64 bits, so large stretches times pixels do not
 * overflow an int.
 */
#include "shell/diskmap/MapLayout.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace diskmap {

int BoxStretch(int64_t bytes) {
    if (bytes <= 0) return 0;
    const int64_t stretch = bytes / 8388608;
    return stretch > INT_MAX ? INT_MAX : int(stretch);
}

QVector<int> ComputeBoxWidths(const QVector<int>& stretches, int minWidth, int available) {
    const int count = stretches.size();
    QVector<int> widths(count, minWidth);
    if (count == 0 || int64_t(available) <= int64_t(minWidth) * count) return widths;

    // Boxes still sharing the width; a box leaves when its share falls below the minimum.
    QVector<bool> sharing(count);
    for (int i = 0; i < count; ++i) sharing[i] = stretches[i] > 0;
    // Each pass either drops at least one box or returns, so the loop ends. With stretches 100 and
    // 10, a minimum of 82 and 400 px, the second box's share is 36, so it is dropped; the next
    // pass gives the first the remaining 318.
    for (;;) {
        int64_t total = 0;
        int fixed = 0;
        for (int i = 0; i < count; ++i) {
            if (sharing[i])
                total += stretches[i];
            else
                ++fixed;
        }
        if (total == 0) return widths;
        const int64_t room = int64_t(available) - int64_t(fixed) * minWidth;
        bool dropped = false;
        for (int i = 0; i < count; ++i)
            if (sharing[i] && room * stretches[i] < int64_t(minWidth) * total) {
                sharing[i] = false;
                dropped = true;
            }
        if (dropped) continue;

        int64_t used = 0;
        QVector<int64_t> remainders(count, -1);
        for (int i = 0; i < count; ++i) {
            if (!sharing[i]) continue;
            widths[i] = int(room * stretches[i] / total);
            remainders[i] = room * stretches[i] % total;
            used += widths[i];
        }
        QVector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if (remainders[a] != remainders[b]) return remainders[a] > remainders[b];
            return stretches[a] > stretches[b];
        });
        // Each sharing box lost less than one pixel to truncation, so one extra pixel for some of
        // them fills the room. Boxes at the minimum have remainder -1 and sort last, which lets
        // the loop stop at the first of them.
        for (int k = 0; k < count && used < room; ++k) {
            if (!sharing[order[k]]) break;
            ++widths[order[k]];
            ++used;
        }
        return widths;
    }
}

QVector<int> BoxPositions(const QVector<int>& widths, int left) {
    QVector<int> positions;
    positions.reserve(widths.size());
    for (int width : widths) {
        positions.append(left);
        left += width;
    }
    return positions;
}

}  // namespace diskmap
