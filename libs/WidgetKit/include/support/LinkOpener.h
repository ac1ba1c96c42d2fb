// The library's link opener: the one function through which the library's own links (a
// pop-up's help button) are opened. The program installs its URL opener at start (the main
// window's base does); without one, OpenLink opens nothing and answers false.
#pragma once

#include <QString>

#include <functional>

#include "WidgetKitExport.h"

namespace WidgetKit {

using LinkOpener = std::function<bool(const QString& link)>;

// Installs (or, with an empty function, removes) the opener; process-wide, thread-safe.
WIDGETKIT_EXPORT void SetLinkOpener(LinkOpener opener);
// Opens the link through the installed opener; false without one, for an empty link, or when
// the opener refuses it.
WIDGETKIT_EXPORT bool OpenLink(const QString& link);

}  // namespace WidgetKit
