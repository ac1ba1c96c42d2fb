/*
 * Builds a throwaway font on each call and asks its metrics for the advance width.
 */
#include "shell/texts/TextMetrics.h"

#include <QFont>
#include <QFontMetrics>

int GetTextPixelWidth(const QString& text, const QString& fontFamily, int pixelSize) {
    QFont font(fontFamily);
    font.setPixelSize(pixelSize);
    return QFontMetrics(font).horizontalAdvance(text);
}
