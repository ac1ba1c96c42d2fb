// CBPSplitter: a QSplitter whose handles are not collapsible into nothing by accident.
#include "CBPSplitter.h"

CBPSplitter::CBPSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    setChildrenCollapsible(false);
}
