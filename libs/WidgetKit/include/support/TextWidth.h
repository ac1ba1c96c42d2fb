// The room a text needs in whole pixels. QFontMetrics::horizontalAdvance rounds the real
// advance to the nearest pixel, so a widget sized by it can come out a fraction short and
// elidedText then cuts its own text; every size hint that must hold a whole text uses this.
#pragma once

#include <QFont>
#include <QString>

#include "WidgetKitExport.h"

namespace WidgetKit {

WIDGETKIT_EXPORT int TextWidth(const QFont& font, const QString& text);

}  // namespace WidgetKit
