// CBPSplitter: the library's splitter, a QSplitter with Qt's behaviour; its handle is drawn
// as a plain light band.
#pragma once

#include <QSplitter>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit CBPSplitter(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);
};
