// CBPComboBox: the library's combo box, a QComboBox with Qt's behaviour (its drop-down is a
// Qt pop-up, not a modal run).
#pragma once

#include <QComboBox>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CBPComboBox(QWidget* parent = nullptr);
};
