// CBPTreeWidget: the library's tree list, a QTreeWidget with Qt's behaviour plus the
// library's look: no root decoration lines, uniform row heights off (row widgets decide),
// hover tracking on for the item delegate. Set CTreeItemDelegate for the library's rows.
#pragma once

#include <QTreeWidget>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit CBPTreeWidget(QWidget* parent = nullptr);
};
