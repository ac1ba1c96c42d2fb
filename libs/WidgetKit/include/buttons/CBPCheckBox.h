// CBPCheckBox: the library's check box, a QCheckBox with Qt's behaviour.
#pragma once

#include <QCheckBox>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CBPCheckBox(QWidget* parent = nullptr);
    explicit CBPCheckBox(const QString& text, QWidget* parent = nullptr);
};
