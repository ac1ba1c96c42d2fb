// CBPStateWidget: state from enter, leave, press and release; painting by colour index.
#include "CBPStateWidget.h"

#include <QMouseEvent>
#include <QPainter>

#include "WidgetState.h"

// Tracks the mouse over a widget and paints it in the colours of its state. The event handlers
// maintain m_hover and m_pressed, GetState combines them with the enabled flag, and GetColorIndex
// turns the result into an index for the background and frame colours used by OnExpose. Changes
// that affect the look schedule a repaint with update().
CBPStateWidget::CBPStateWidget(QWidget* parent)
    : QWidget(parent),
      m_bg{QColor(255, 255, 255), QColor(235, 243, 255), QColor(216, 231, 255), QColor(245, 245, 245)},
      m_frame{QColor(211, 220, 230), QColor(164, 199, 255), QColor(53, 137, 255), QColor(220, 220, 220)} {}

void CBPStateWidget::SetBgColor(const QVector<QColor>& colours) {
    m_bg = WidgetKit::FourColours(colours, m_bg);
    update();
}

void CBPStateWidget::SetFrmColor(const QVector<QColor>& colours) {
    m_frame = WidgetKit::FourColours(colours, m_frame);
    update();
}

// An index outside 0 to 3 gives the normal colour.
QColor CBPStateWidget::GetBgColor(int index) const { return m_bg.value(index >= 0 && index < 4 ? index : 0); }
QColor CBPStateWidget::GetFrmColor(int index) const { return m_frame.value(index >= 0 && index < 4 ? index : 0); }

void CBPStateWidget::SetRoundRadius(qreal xRadius, qreal yRadius) {
    m_xRadius = xRadius;
    m_yRadius = yRadius;
    update();
}

void CBPStateWidget::SetSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

void CBPStateWidget::SetResponse(bool response) {
    m_response = response;
    // Cleared at once, otherwise the widget would keep its hover or pressed look until the pointer
    // left.
    if (!response) m_hover = m_pressed = false;
    update();
}

void CBPStateWidget::SetVerInset(int inset) {
    m_verInset = inset;
    update();
}

void CBPStateWidget::SetDrawBg(bool draw) {
    m_drawBg = draw;
    update();
}

void CBPStateWidget::SetFrmTrancent(bool transparent) {
    m_frameTransparent = transparent;
    update();
}

void CBPStateWidget::SetHandCursor(bool hand) {
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

int CBPStateWidget::GetState() const { return WidgetKit::StateOf(isEnabled(), m_pressed, m_hover); }

// Disabled wins over selected, and selected wins over the mouse: a selected widget keeps the hover
// colour, 1, even while pressed.
int CBPStateWidget::GetColorIndex() const {
    if (!isEnabled()) return 3;
    return m_selected ? 1 : GetState();
}

// The area to paint, one pixel inside the widget. At 100x30 with a vertical inset of 4 it starts
// at (1, 5) and measures 98x20.
QRectF CBPStateWidget::GetShapeRect() const {
    QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_verInset > 0) shape.adjust(0, m_verInset, 0, -m_verInset);
    return shape;
}

void CBPStateWidget::OnExpose(QPainter& painter) {
    const int index = GetColorIndex();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(m_drawBg ? QBrush(GetBgColor(index)) : Qt::NoBrush);
    painter.setPen(m_frameTransparent ? QPen(Qt::NoPen) : QPen(GetFrmColor(index), 1));
    // Half a pixel further in, so the 1 px frame lies on whole pixels.
    const QRectF shape = GetShapeRect().adjusted(0.5, 0.5, -0.5, -0.5);
    // Both radii must be positive; if either is 0 the corners are square.
    if (m_xRadius > 0 && m_yRadius > 0)
        painter.drawRoundedRect(shape, m_xRadius, m_yRadius);
    else
        painter.drawRect(shape);
}

void CBPStateWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    OnExpose(painter);
}

void CBPStateWidget::enterEvent(QEvent* event) {
    // The response switch affects only the hover flag; onEnter is called either way.
    if (m_response) m_hover = true;
    update();
    onEnter();
    QWidget::enterEvent(event);
}

void CBPStateWidget::leaveEvent(QEvent* event) {
    // Both flags are cleared whatever the response setting, so no state outlasts the pointer.
    m_hover = false;
    m_pressed = false;
    update();
    onLeave();
    QWidget::leaveEvent(event);
}

void CBPStateWidget::mousePressEvent(QMouseEvent* event) {
    if (m_response && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    event->accept();  // a press on the widget never reaches its parent
}

// The release of any button ends the press.
void CBPStateWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressed) {
        m_pressed = false;
        // Qt delivers the release here even when the pointer was dragged outside, so hover is
        // taken from the position.
        m_hover = m_response && rect().contains(event->pos());
        update();
    }
    event->accept();
}

void CBPStateWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A widget disabled during a press gets no release event; without this it would look
        // pressed again when enabled.
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(event);
}
