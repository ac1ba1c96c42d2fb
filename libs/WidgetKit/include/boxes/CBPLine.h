// CBPLine: a separator line, horizontal or vertical, of a given width (thickness) and colour
// (default 1 px in (211,220,230)); it stretches along its direction.
#pragma once

#include <QColor>
#include <QWidget>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPLine : public QWidget {
    Q_OBJECT
public:
    explicit CBPLine(bool horizontal = true, int width = 1, const QColor& colour = QColor(211, 220, 230),
                     QWidget* parent = nullptr);
    void SetLineWidth(int width);
    void SetColor(const QColor& colour);
    bool IsHorizontal() const { return m_horizontal; }
    int GetLineWidth() const { return m_width; }
    QColor GetColor() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_horizontal;
    int m_width;
    QColor m_colour;
};
