// CBPScrollWnd: the library's scroll area, a QScrollArea whose widget is resized with it
// (widgetResizable on) and which draws no frame.
#pragma once

#include <QScrollArea>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPScrollWnd : public QScrollArea {
    Q_OBJECT
public:
    explicit CBPScrollWnd(QWidget* parent = nullptr);
};
