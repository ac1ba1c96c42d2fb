// The one seam every modal run of the widget library goes through (message boxes, pop-up
// windows, frames run with exec, menus, wait windows). Tests install an answerer and get its
// answer back without anything being shown; the program never installs one.
// A run that needs an answer (anything but a wait window) with no answerer installed in a
// test program (one that links GoogleTest, or any process started with DW_MODAL_STRICT=1) is a
// fault of the test: it is logged with the window's class and text and the process aborts at
// once, so the test fails instead of hanging. The program itself (DW_MODAL_STRICT unset or 0)
// always runs the window, also offscreen.
#pragma once

#include <climits>
#include <functional>

#include <QString>

class QWidget;

#include "WidgetKitExport.h"

namespace WidgetKit {

// Answers one modal run: the window that would have been shown and its main text.
using ModalAnswerer = std::function<int(QWidget* window, const QString& text)>;

// Answers with a meaning of their own:
// - kRunNormally: run the window as the program would (for windows that end themselves,
//   such as a check window closed by its worker);
// - kCloseWindow: the user closed the window from its title bar, with Esc or Alt+F4.
inline constexpr int kRunNormally = INT_MIN;
inline constexpr int kCloseWindow = INT_MIN + 1;

// Wait windows end by themselves when their job ends; every other run waits for a person.
enum class ModalKind { NeedsAnswer, EndsItself };

// Installs (or, with an empty function, removes) the answerer. Process-wide and
// thread-safe; meant to be set by a test before the code under test runs.
WIDGETKIT_EXPORT void SetModalAnswerer(ModalAnswerer answerer);
WIDGETKIT_EXPORT bool HasModalAnswerer();

// With an answerer installed, returns its answer without calling `run` (nothing is shown),
// unless the answer is kRunNormally; otherwise returns what `run` returns (normally
// QDialog::exec or a local event loop). See the header comment for a run nobody can answer.
WIDGETKIT_EXPORT int RunModal(QWidget* window, const QString& text, std::function<int()> run,
                              ModalKind kind = ModalKind::NeedsAnswer);

}  // namespace WidgetKit
