// CBPStateWidget: a widget painted by state: a rounded rectangle filled with the background
// colour and outlined with the frame colour of its colour index. States: 0 normal, 1 hover,
// 2 pressed, 3 disabled. The colour index is 3 while disabled, else 1 while selected, else
// the state. Decided here:
//  - response flag (on by default): hover and press change the state; off, the state stays 0
//    (selection and disabling still show);
//  - background flag (on by default): off, no fill is drawn; SetFrmTrancent(true) draws no
//    frame;
//  - vertical inset (default 0): the shape is the rectangle shrunk by 1 px on every side and
//    by the inset at top and bottom; with either radius 0 it is drawn square;
//  - hand cursor flag (off by default): a pointing-hand cursor over the widget;
//  - presses and releases are taken by the widget and never reach its parent.
// Subclasses paint over OnExpose or replace paintEvent; onEnter/onLeave follow the mouse.
// GUI thread only.
#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>

#include "WidgetKitExport.h"

class QPainter;

class WIDGETKIT_EXPORT CBPStateWidget : public QWidget {
    Q_OBJECT
public:
    explicit CBPStateWidget(QWidget* parent = nullptr);

    void SetBgColor(const QVector<QColor>& colours);
    void SetFrmColor(const QVector<QColor>& colours);
    QColor GetBgColor(int index) const;
    QColor GetFrmColor(int index) const;
    void SetRoundRadius(qreal xRadius, qreal yRadius);
    qreal GetRoundRadiusX() const { return m_xRadius; }
    qreal GetRoundRadiusY() const { return m_yRadius; }

    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    void SetResponse(bool response);
    bool IsResponse() const { return m_response; }
    void SetVerInset(int inset);
    int GetVerInset() const { return m_verInset; }
    void SetDrawBg(bool draw);
    bool IsDrawBg() const { return m_drawBg; }
    void SetFrmTrancent(bool transparent);
    bool IsFrmTrancent() const { return m_frameTransparent; }
    void SetHandCursor(bool hand);

    // Enables or disables the widget (state 3 while disabled).
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    // The current state (0 to 3) and the colour index used for painting.
    int GetState() const;
    int GetColorIndex() const;
    // The shape painted: the rectangle less 1 px and the vertical inset.
    QRectF GetShapeRect() const;

protected:
    // Paints the background and the frame of the colour index.
    virtual void OnExpose(QPainter& painter);
    virtual void onEnter() {}
    virtual void onLeave() {}

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

    bool IsHovered() const { return m_hover; }
    bool IsPressed() const { return m_pressed; }

private:
    QVector<QColor> m_bg;
    QVector<QColor> m_frame;
    qreal m_xRadius = 4.0;
    qreal m_yRadius = 4.0;
    bool m_selected = false;
    bool m_response = true;
    bool m_drawBg = true;
    bool m_frameTransparent = false;
    int m_verInset = 0;
    bool m_hover = false;
    bool m_pressed = false;
};
