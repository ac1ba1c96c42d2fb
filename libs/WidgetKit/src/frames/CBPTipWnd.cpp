// CBPTipWnd: a frameless tool-tip window following the anchor's enter and leave events.
#include "CBPTipWnd.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Translucency.h"

// Shows a small window with an arrow beside its anchor widget. An event filter on the anchor opens
// it on Enter; Leave hides it at once or, with delayed quitting, starts a one-shot timer that
// gives the mouse time to reach the tip. The tip's own enter and leave events keep m_mouseInside,
// which stops the timer from hiding it. Orientation 0 puts the tip below the anchor, 1 to the
// right, 2 above and 3 to the left; the margins, TipPosition and Shape each depend on it and must
// agree.
CBPTipWnd::CBPTipWnd(int orientation, QWidget* anchor)
    : QWidget(anchor, Qt::ToolTip | Qt::FramelessWindowHint),
      m_orientation(orientation >= 0 && orientation <= 3 ? orientation : 0),
      m_anchor(anchor),
      m_layout(new QVBoxLayout(this)) {
    // Where transparent pixels would show black, the window is cut to its shape instead.
    m_translucent = WidgetKit::CanDrawTranslucentWindows();
    if (m_translucent) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    const int a = kArrow;
    // The side with the arrow gets kArrow more margin, so the content stays inside the box that
    // Shape draws. For orientation 0 that is the top.
    m_layout->setContentsMargins(8 + (m_orientation == 1 ? a : 0), 6 + (m_orientation == 0 ? a : 0),
                                 8 + (m_orientation == 3 ? a : 0), 6 + (m_orientation == 2 ? a : 0));
    m_layout->setSpacing(4);
    m_quitTimer.setSingleShot(true);
    m_quitTimer.setInterval(kQuitDelayMs);
    connect(&m_quitTimer, &QTimer::timeout, this, [this] {
        if (!m_mouseInside) HideTip();
    });
    // The anchor is also the tip's parent, so the tip is destroyed together with it.
    if (anchor) anchor->installEventFilter(this);
}

void CBPTipWnd::AppendWidget(QWidget* widget, Qt::Alignment alignment) {
    // The layout makes the tip the parent of the widget, and with that its owner.
    if (widget) m_layout->addWidget(widget, 0, alignment);
}

void CBPTipWnd::SetBackgroundColor(const QColor& colour) {
    m_background = colour;
    update();
}

void CBPTipWnd::SetBorderColor(const QColor& colour) {
    m_border = colour;
    update();
}

void CBPTipWnd::SetPosOffset(int dx, int dy) { m_offset = QPoint(dx, dy); }

void CBPTipWnd::SetDelayQuit(bool delay) { m_delayQuit = delay; }

QPoint CBPTipWnd::TipPosition() const {
    if (!m_anchor) return pos();
    // The tip is a window of its own, so its position is worked out in global coordinates.
    const QRect a(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    const QSize s = size();
    QPoint p;
    switch (m_orientation) {
    case 1:
        // right() is the last column inside the anchor: one at x = 100 and 50 wide ends at 149, so
        // the tip starts at 150.
        p = QPoint(a.right() + 1, a.center().y() - s.height() / 2);
        break;
    case 2:
        p = QPoint(a.center().x() - s.width() / 2, a.top() - s.height());
        break;
    case 3:
        p = QPoint(a.left() - s.width(), a.center().y() - s.height() / 2);
        break;
    default:
        p = QPoint(a.center().x() - s.width() / 2, a.bottom() + 1);
        break;
    }
    return p + m_offset;
}

void CBPTipWnd::ShowTip() {
    m_quitTimer.stop();
    // The size has to be settled before TipPosition, which centres by it and, above or to the left
    // of the anchor, subtracts it.
    adjustSize();
    move(TipPosition());
    show();
    raise();
}

void CBPTipWnd::HideTip() {
    m_quitTimer.stop();
    m_mouseInside = false;
    hide();
}

bool CBPTipWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_anchor) {
        switch (event->type()) {
        case QEvent::Enter:
            ShowTip();
            break;
        case QEvent::Leave:
            if (m_delayQuit)
                m_quitTimer.start();
            else
                HideTip();
            break;
        // An anchor that is hidden takes its tip along, without waiting for the mouse to leave.
        case QEvent::Hide:
            HideTip();
            break;
        default:
            break;
        }
    }
    // The base returns false, so the anchor still gets its own events.
    return QWidget::eventFilter(watched, event);
}

void CBPTipWnd::enterEvent(QEvent* event) {
    m_mouseInside = true;
    m_quitTimer.stop();
    QWidget::enterEvent(event);
}

void CBPTipWnd::leaveEvent(QEvent* event) {
    m_mouseInside = false;
    if (m_delayQuit) m_quitTimer.start();
    QWidget::leaveEvent(event);
}

QPainterPath CBPTipWnd::Shape() const {
    const int a = kArrow;
    // The half pixel puts a one-pixel border on pixel centres; the box then gives up kArrow on the
    // arrow's side to make room for it.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    box.adjust(m_orientation == 1 ? a : 0, m_orientation == 0 ? a : 0, m_orientation == 3 ? -a : 0,
               m_orientation == 2 ? -a : 0);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    QPolygonF arrow;
    const QPointF c = box.center();
    switch (m_orientation) {
    case 1:
        arrow << QPointF(box.left(), c.y() - a) << QPointF(box.left() - a, c.y()) << QPointF(box.left(), c.y() + a);
        break;
    case 2:
        arrow << QPointF(c.x() - a, box.bottom()) << QPointF(c.x(), box.bottom() + a)
              << QPointF(c.x() + a, box.bottom());
        break;
    case 3:
        arrow << QPointF(box.right(), c.y() - a) << QPointF(box.right() + a, c.y()) << QPointF(box.right(), c.y() + a);
        break;
    default:
        arrow << QPointF(c.x() - a, box.top()) << QPointF(c.x(), box.top() - a) << QPointF(c.x() + a, box.top());
        break;
    }
    QPainterPath arrowPath;
    arrowPath.addPolygon(arrow);
    arrowPath.closeSubpath();
    // Uniting the two shapes leaves one outline, with no border line across the foot of the arrow.
    return path.united(arrowPath);
}

void CBPTipWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The shape comes from the window's size, so the mask has to be cut again on each resize.
    if (!m_translucent) setMask(QRegion(Shape().toFillPolygon().toPolygon()));
}

void CBPTipWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_border);
    painter.setBrush(m_background);
    painter.drawPath(Shape());
}
