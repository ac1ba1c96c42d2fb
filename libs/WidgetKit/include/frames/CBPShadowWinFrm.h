// CBPShadowWinFrm: a frameless panel (a child widget or a window) with rounded corners, a
// translucent background colour and a drop shadow it paints itself. Built as
// CBPShadowWinFrm(xRadius, yRadius, shadowWidth, background, parent): the widget keeps
// shadowWidth pixels on every side for the shadow (its contents margins), and its content
// lies inside. InitShadow(xOffset, yOffset, blur, colour) sets the shadow: the colour at the
// panel's edge fading out over the shadow width, shifted by the offset; the blur widens the
// fade (blur / 4 extra layers) but never beyond the reserved width. Without InitShadow no
// shadow is painted. GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPShadowWinFrm : public QWidget {
    Q_OBJECT
public:
    explicit CBPShadowWinFrm(qreal xRadius = 4.0, qreal yRadius = 4.0, int shadowWidth = 4,
                             const QColor& background = QColor(255, 255, 255, 240), QWidget* parent = nullptr);

    void InitShadow(qreal xOffset, qreal yOffset, qreal blur, const QColor& colour);
    bool HasShadow() const { return m_shadow; }
    int GetShadowWidth() const { return m_shadowWidth; }
    QColor GetBackground() const { return m_background; }
    // The panel's rectangle (the widget less the shadow margin).
    QRect PanelRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_xRadius;
    qreal m_yRadius;
    int m_shadowWidth;
    QColor m_background;
    bool m_shadow = false;
    QPointF m_offset;
    qreal m_blur = 0;
    QColor m_shadowColour;
};
