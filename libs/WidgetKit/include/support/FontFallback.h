// Font fallbacks: the families the program's texts and settings name (the UI language fonts
// of langind.ini, "Segoe UI Semibold" of the label styles) are mapped once to families this
// machine has (DejaVu Sans, Noto Sans, Liberation Sans, and the CJK families for the Chinese,
// Japanese and Korean fonts), so that a missing family falls back to a clean sans face rather
// than to whatever the font system picks. Idempotent; call after the application object exists
// (the frames and the label style builder do).
#pragma once

#include "WidgetKitExport.h"

namespace WidgetKit {

WIDGETKIT_EXPORT void InstallFontFallbacks();

}  // namespace WidgetKit
