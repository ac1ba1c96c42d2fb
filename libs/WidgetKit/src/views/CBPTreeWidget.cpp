// CBPTreeWidget: a QTreeWidget that tracks the mouse for hover painting.
#include "CBPTreeWidget.h"

#include "CTreeItemDelegate.h"

CBPTreeWidget::CBPTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setAllColumnsShowFocus(true);
    // The branch area left of a selected row is filled by the style with the highlight
    // colour: make it the rows' own selection colour so the row reads as one band.
    QPalette colours = palette();
    colours.setColor(QPalette::Highlight, CTreeItemDelegate::kSelectedColour);
    colours.setColor(QPalette::HighlightedText, CTreeItemDelegate::kTextColour);
    setPalette(colours);
}
