/*
 * Keeps one shared set of fonts, filled on first use and refilled in place by each refresh, so a
 * reference handed out earlier shows the new fonts afterwards.
 */
#include "shell/diskmap/MapFonts.h"

#include <QApplication>

#include "HubFunctions.h"

namespace diskmap {

namespace {

MapFonts& Fonts() {
    static MapFonts fonts;
    return fonts;
}

bool g_read = false;

}  // namespace

void RefreshMapFonts() {
    MapFonts& fonts = Fonts();
    fonts.family = GetLanguageFontFamily();
    fonts.measure = QFont(fonts.family);
    fonts.measure.setPixelSize(13);
    // The metrics describe the font as it is at this moment, so the pixel size must be set first.
    fonts.measureMetrics = QFontMetrics(fonts.measure);
    fonts.letter = QApplication::font();
    fonts.letter.setFamily(QStringLiteral("Segoe UI Semibold"));
    fonts.letter.setBold(true);
    fonts.name = QApplication::font();
    fonts.name.setPixelSize(13);
    fonts.size = QFont(fonts.family);
    fonts.size.setPixelSize(13);
    fonts.size.setItalic(true);
    g_read = true;
}

const MapFonts& CurrentMapFonts() {
    if (!g_read) RefreshMapFonts();
    return Fonts();
}

}  // namespace diskmap
