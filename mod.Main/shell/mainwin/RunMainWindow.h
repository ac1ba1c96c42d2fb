// The main-window runner: decides which window the run shows (the clone-resume sheet in the
// rescue system when a clone task was saved, else the main window), runs the start-up
// initialisation behind the splash, shows the window, runs the event loop and tears the
// window down. GUI thread only. Its result is the process's exit code.
#pragma once

#include <QPoint>
#include <QSize>

class QApplication;
class QWidget;

// The event loop's result, or 255 when no window could be shown.
int RunMainWindow(QApplication* app);

// Whether the clone library saved a task to resume in the rescue system; isDiskCopy tells a
// disk clone from a partition clone. The clone library always learns the UI language.
bool HasWinPECloneTask(bool& isDiskCopy);

// Reads the saved window size ([Public] MainWndSize, MainWndSizePE in the rescue system) into
// size (unchanged when none is saved), raises it to at least 1200 x 850 and, when it reaches
// the available area's width or height, makes it that area's size and answers true (maximise).
// The available area is the primary screen's unless given.
bool LoadMainWndSize(QSize& size, const QSize& available = QSize());

// Where the window goes to be centred on the available area (window height plus the caption),
// measured from the screen's origin; never above or left of it, so that the caption of a
// window as large as the area stays on the screen.
QPoint CentredWindowPos(const QSize& window, int captionHeight, const QSize& available);

// Starts the promotional pop-up program as a child of parent (never in the rescue system).
void StartPromoPopup(QWidget* parent);
