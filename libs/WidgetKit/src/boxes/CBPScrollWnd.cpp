// CBPScrollWnd: a resizable, frameless QScrollArea.
#include "CBPScrollWnd.h"

CBPScrollWnd::CBPScrollWnd(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}
