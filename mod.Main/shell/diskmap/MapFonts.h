// The fonts of the disk map, read once per rebuild of the map (the UI language's font
// family comes from the settings, which are never read while laying out or painting):
// the family texts are measured in for eliding, and the fonts of a box's letter, name and
// size lines, as the program's label styles give them.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace diskmap {

struct MapFonts {
    QString family;  // the UI language's font family
    QFont measure;   // the family at 13 px: texts are elided in it
    QFontMetrics measureMetrics{QFont()};
    QFont letter;  // bold
    QFont name;    // 13 px
    QFont size;    // 13 px, italic, the family
};

// The fonts read at the last RefreshMapFonts (read once when none was read yet).
const MapFonts& CurrentMapFonts();
void RefreshMapFonts();

}  // namespace diskmap
