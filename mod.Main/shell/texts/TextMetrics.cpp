#include "shell/texts/TextMetrics.h"

#include <QFont>
#include <QFontMetrics>

namespace {

QFont FontOf(const QString& fontFamily, int pixelSize) {
    QFont font(fontFamily);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

int GetTextPixelWidth(const QString& text, const QString& fontFamily, int pixelSize) {
    return QFontMetrics(FontOf(fontFamily, pixelSize)).horizontalAdvance(text);
}

QString ElideTextToWidth(const QString& text, const QString& fontFamily, int pixelSize, int width) {
    return QFontMetrics(FontOf(fontFamily, pixelSize)).elidedText(text, Qt::ElideRight, width);
}
