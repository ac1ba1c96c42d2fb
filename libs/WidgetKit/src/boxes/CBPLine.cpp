// CBPLine: a filled rectangle as thick as the line.
#include "CBPLine.h"

#include <QPainter>

// Paints a separator as a widget filled with one colour. Its thickness is a fixed size, set
// through SetLineWidth, while its length is left to the layout.
CBPLine::CBPLine(bool horizontal, int width, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_horizontal(horizontal), m_width(1), m_colour(colour) {
    SetLineWidth(width);
}

void CBPLine::SetLineWidth(int width) {
    // A width of 0 or less becomes 1, so the line cannot vanish.
    m_width = qMax(1, width);
    if (m_horizontal) {
        setFixedHeight(m_width);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(m_width);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    update();
}

void CBPLine::SetColor(const QColor& colour) {
    m_colour = colour;
    update();
}

void CBPLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_colour);
}
