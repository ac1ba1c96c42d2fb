// CBPShadowWinFrm: layered rounded outlines fading out, then the panel.
#include "CBPShadowWinFrm.h"

#include <QPainter>

// Draws a rounded panel with a soft shadow on a translucent background. The constructor reserves
// the shadow width on each side as contents margins and PanelRect takes off the same amount, so a
// layout inside stays on the panel. paintEvent draws the shadow rings first and the panel over
// them.
CBPShadowWinFrm::CBPShadowWinFrm(qreal xRadius, qreal yRadius, int shadowWidth, const QColor& background,
                                 QWidget* parent)
    : QWidget(parent),
      m_xRadius(xRadius),
      m_yRadius(yRadius),
      m_shadowWidth(qMax(0, shadowWidth)),
      m_background(background) {
    setAttribute(Qt::WA_TranslucentBackground);
    setContentsMargins(m_shadowWidth, m_shadowWidth, m_shadowWidth, m_shadowWidth);
}

void CBPShadowWinFrm::InitShadow(qreal xOffset, qreal yOffset, qreal blur, const QColor& colour) {
    m_shadow = true;
    m_offset = QPointF(xOffset, yOffset);
    m_blur = qMax<qreal>(0, blur);
    m_shadowColour = colour;
    update();
}

QRect CBPShadowWinFrm::PanelRect() const {
    return rect().adjusted(m_shadowWidth, m_shadowWidth, -m_shadowWidth, -m_shadowWidth);
}

void CBPShadowWinFrm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = PanelRect();
    if (m_shadow && m_shadowWidth > 0) {
        // One ring, plus one for every full 4 of blur, but no more than the margin holds: blur 12
        // and width 10 give 4 rings, with strengths of 0.6, 0.45, 0.3 and 0.15 of the colour's
        // alpha.
        const int layers = qMin(m_shadowWidth, 1 + int(m_blur / 4));
        painter.setBrush(Qt::NoBrush);
        for (int i = 1; i <= layers; ++i) {
            QColor c = m_shadowColour;
            c.setAlphaF(m_shadowColour.alphaF() * (1.0 - qreal(i - 1) / layers) * 0.6);
            painter.setPen(QPen(c, 1));
            // Each ring lies one pixel further out and its radii grow by the same step, which
            // keeps the corners parallel. The offset moves the rings but not the panel.
            const QRectF ring = panel.translated(m_offset).adjusted(-i + 0.5, -i + 0.5, i - 0.5, i - 0.5);
            painter.drawRoundedRect(ring, m_xRadius + i, m_yRadius + i);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawRoundedRect(panel, m_xRadius, m_yRadius);
}
