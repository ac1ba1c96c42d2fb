// Loading the program's images: every image of the windows is loaded through LoadResPixmap,
// so that a missing or unreadable file is logged once with its full path (never shown as a
// silent blank) and then answers a null pixmap, which the widgets draw as nothing.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

#include "WidgetKitExport.h"

namespace WidgetKit {

// Loads the image at `path` (absolute, or relative to the program folder as "../res/x.png").
// A file that is missing or cannot be read is logged once per path; later calls for the same
// path answer a null pixmap without logging again.
WIDGETKIT_EXPORT QPixmap LoadResPixmap(const QString& path);

// The full paths logged as missing so far, in the order they were found (for tests).
WIDGETKIT_EXPORT QStringList MissingResImages();

}  // namespace WidgetKit
