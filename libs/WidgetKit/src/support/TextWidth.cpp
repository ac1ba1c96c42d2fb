#include "TextWidth.h"

#include <QFontMetricsF>
#include <QtMath>

namespace WidgetKit {

int TextWidth(const QFont& font, const QString& text) {
    return text.isEmpty() ? 0 : qCeil(QFontMetricsF(font).horizontalAdvance(text));
}

}  // namespace WidgetKit
