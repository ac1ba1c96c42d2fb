// CBPLabel: the library's label, a QLabel with Qt's behaviour (text format detected by Qt:
// rich text when the text looks like markup).
#pragma once

#include <QLabel>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPLabel : public QLabel {
    Q_OBJECT
public:
    explicit CBPLabel(QWidget* parent = nullptr);
    explicit CBPLabel(const QString& text, QWidget* parent = nullptr);
};
