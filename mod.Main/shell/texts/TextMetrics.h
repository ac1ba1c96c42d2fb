// Text measuring for the views: the width of a text in a given font family at a pixel
// size, a plain function so that widths can be checked without a widget. GUI thread only
// (fonts).
#pragma once

#include <QString>

// QFontMetrics width of the text in the family at the pixel size (size and weight
// otherwise the defaults).
int GetTextPixelWidth(const QString& text, const QString& fontFamily, int pixelSize);
