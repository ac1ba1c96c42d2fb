// CBPTreeWidget: a QTreeWidget that tracks the mouse for hover painting.
#include "CBPTreeWidget.h"

CBPTreeWidget::CBPTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setAllColumnsShowFocus(true);
}
