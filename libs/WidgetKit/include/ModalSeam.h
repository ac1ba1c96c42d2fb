// The one seam every modal run of the widget library goes through (message boxes, pop-up
// windows, menus, wait windows). Tests install an answerer and get its answer back without
// anything being shown; the program never installs one.
#pragma once

#include <functional>

#include <QString>

class QWidget;

#include "WidgetKitExport.h"

namespace WidgetKit {

// Answers one modal run: the window that would have been shown and its main text.
using ModalAnswerer = std::function<int(QWidget* window, const QString& text)>;

// Installs (or, with an empty function, removes) the answerer. Process-wide and
// thread-safe; meant to be set by a test before the code under test runs.
WIDGETKIT_EXPORT void SetModalAnswerer(ModalAnswerer answerer);

// With an answerer installed, returns its answer without calling `run` (nothing is shown);
// otherwise returns what `run` returns (normally QDialog::exec or a local event loop).
WIDGETKIT_EXPORT int RunModal(QWidget* window, const QString& text, std::function<int()> run);

}  // namespace WidgetKit
