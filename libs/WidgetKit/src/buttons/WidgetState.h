// The library's state numbers, shared by every widget that paints by state: 0 normal,
// 1 hover, 2 pressed, 3 disabled (disabled wins, then pressed, then hover).
#pragma once

#include <QColor>
#include <QVector>

namespace WidgetKit {

inline int StateOf(bool enabled, bool pressed, bool hover) {
    if (!enabled) return 3;
    if (pressed) return 2;
    return hover ? 1 : 0;
}

// Four state colours from a caller's vector: missing entries repeat the last one given; an
// empty vector keeps the defaults.
inline QVector<QColor> FourColours(const QVector<QColor>& given, const QVector<QColor>& defaults) {
    if (given.isEmpty()) return defaults;
    QVector<QColor> colours = given.mid(0, 4);
    while (colours.size() < 4) colours << colours.last();
    return colours;
}

}  // namespace WidgetKit
