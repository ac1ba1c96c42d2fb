// CBPGradientProgressBar: a progress bar painted as a rounded track with a blue gradient fill;
// the value is a fraction from 0 to 1 (values outside are clamped). Built as
// CBPGradientProgressBar(vertical, showText): vertical fills from the bottom; showText draws
// the percentage in the middle. Height (or width, vertical) fixed at 8 px, 20 px with text.
#pragma once

#include <QWidget>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPGradientProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit CBPGradientProgressBar(bool vertical = false, bool showText = false, QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_vertical;
    bool m_showText;
    double m_value = 0.0;
};
