// CBPGradientProgressBar: track, gradient fill, optional percentage.
#include "CBPGradientProgressBar.h"

#include <QLinearGradient>
#include <QPainter>

CBPGradientProgressBar::CBPGradientProgressBar(bool vertical, bool showText, QWidget* parent)
    : QWidget(parent), m_vertical(vertical), m_showText(showText) {
    // Only the thickness is fixed, and the layout decides the length. The thicker bar leaves room
    // for the percentage.
    const int thickness = showText ? 20 : 8;
    if (vertical)
        setFixedWidth(thickness);
    else
        setFixedHeight(thickness);
}

void CBPGradientProgressBar::setValue(double value) {
    // Values are fractions, not percentages: 45 would be clamped to 1 and show a full bar.
    m_value = qBound(0.0, value, 1.0);
    update();
}

void CBPGradientProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset keeps the 1 px outline inside the widget and on whole pixels.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = (m_vertical ? track.width() : track.height()) / 2;
    painter.setPen(QColor(211, 220, 230));
    painter.setBrush(QColor(243, 246, 251));
    painter.drawRoundedRect(track, radius, radius);
    if (m_value > 0) {
        QRectF fill = track;
        if (m_vertical)
            fill.setTop(track.bottom() - track.height() * m_value);
        else
            fill.setWidth(track.width() * m_value);
        QLinearGradient gradient(fill.topLeft(), m_vertical ? fill.topLeft() : fill.topRight());
        gradient.setColorAt(0, QColor(93, 160, 255));
        gradient.setColorAt(1, QColor(53, 137, 255));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(fill, radius, radius);
    }
    if (m_showText) {
        painter.setPen(QColor(38, 52, 68));
        // Rounded to a whole number, so 0.456 shows 46%.
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(qRound(m_value * 100)));
    }
}
