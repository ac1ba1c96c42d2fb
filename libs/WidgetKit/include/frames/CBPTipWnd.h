// CBPTipWnd: a pop-up tip beside its parent (the anchor), built as CBPTipWnd(orientation,
// anchor). It is a separate tool-tip window owned by the anchor (it goes with it). Decided
// here:
//  - orientation: 0 below the anchor, 1 right of it, 2 above it, 3 left of it; centred along
//    that side, with a small arrow pointing at the anchor; the position offset moves it further;
//  - it shows when the mouse enters the anchor and hides when the mouse leaves it; with
//    delayed quit it stays 300 ms after the leave and as long as the mouse is over the tip
//    itself (so its links can be used), hiding when the mouse then leaves the tip;
//  - a rounded box in the background colour (default white) with a 1 px border (default
//    (164,199,255)); AppendWidget adds content to its column;
//  - where the display cannot show transparent window pixels (no compositing manager on X11),
//    the window is cut to the box and its arrow with a mask instead.
// GUI thread only.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "WidgetKitExport.h"

class QVBoxLayout;

class WIDGETKIT_EXPORT CBPTipWnd : public QWidget {
    Q_OBJECT
public:
    explicit CBPTipWnd(int orientation, QWidget* anchor);

    void AppendWidget(QWidget* widget, Qt::Alignment alignment = Qt::Alignment());
    void SetBackgroundColor(const QColor& colour);
    void SetBorderColor(const QColor& colour);
    void SetPosOffset(int dx, int dy);
    void SetDelayQuit(bool delay);
    int GetOrientation() const { return m_orientation; }
    QPoint GetPosOffset() const { return m_offset; }
    bool IsDelayQuit() const { return m_delayQuit; }
    QWidget* GetAnchor() const { return m_anchor; }

    // Places the tip beside its anchor and shows it; hides it.
    void ShowTip();
    void HideTip();
    // Where the tip's top-left corner goes (global), for its current size and anchor.
    QPoint TipPosition() const;

    static constexpr int kArrow = 6;
    static constexpr int kQuitDelayMs = 300;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The box with its arrow, in widget coordinates.
    QPainterPath Shape() const;

    int m_orientation;
    QPointer<QWidget> m_anchor;
    QVBoxLayout* m_layout;
    QColor m_background{255, 255, 255};
    QColor m_border{164, 199, 255};
    QPoint m_offset;
    bool m_delayQuit = false;
    bool m_mouseInside = false;
    bool m_translucent = true;
    QTimer m_quitTimer;
};
