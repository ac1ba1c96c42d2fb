// CanDrawTranslucentWindows: whether a top-level window's transparent pixels show what lies
// beneath it on this display: always offscreen and on Wayland; on X11 only while a compositing
// manager runs (else they would show black). Windows of the library and the program that have
// transparent parts (the frameless base's shadow, tips, flying items) ask it and fall back to
// an opaque form (a light rim, a window mask) when it does not hold. The display is asked once
// per process, after the application object exists.
#pragma once

#include "WidgetKitExport.h"

namespace WidgetKit {

WIDGETKIT_EXPORT bool CanDrawTranslucentWindows();

}  // namespace WidgetKit
