// A window whose texts wrap: fixed to a width, it takes the height its wrapped lines need
// at that width (and no less than least).
#pragma once

#include <QWidget>

#include "WidgetKitExport.h"

namespace WidgetKit {

WIDGETKIT_EXPORT void FitHeightToWidth(QWidget* window, int width, int least = 0);

}  // namespace WidgetKit
