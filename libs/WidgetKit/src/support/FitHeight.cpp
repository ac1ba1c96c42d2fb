/*
 * Fixes a window's width, then its height to what the content needs there.
 */
#include "FitHeight.h"

#include <QLayout>

#include <algorithm>

namespace WidgetKit {

void FitHeightToWidth(QWidget* window, int width, int least) {
    window->setFixedWidth(width);
    // Height limits from an earlier fit would otherwise hold the old size.
    window->setMinimumHeight(0);
    window->setMaximumHeight(QWIDGETSIZE_MAX);
    if (QLayout* frame = window->layout()) {
        frame->invalidate();
        frame->activate();
    }
    window->adjustSize();
    window->setFixedHeight(std::max({least, window->heightForWidth(width), window->sizeHint().height()}));
}

}  // namespace WidgetKit
