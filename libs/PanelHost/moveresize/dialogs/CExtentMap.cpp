/*
 * Turns mouse input into a start and size for the partition and paints the result. A press records
 * the part under the pointer, the state and the x position; each move during the drag works out
 * the place afresh from that record, and a release ends the drag. Painting, hit testing and
 * dragging share the rectangle from Area(), so the handles react exactly where they are drawn.
 */
#include "CExtentMap.h"

#include <QMouseEvent>
#include <QPainter>

namespace panelhost::moveresize {

namespace {
const QColor kFree(255, 255, 255);
const QColor kFrame(160, 160, 160);
const QColor kPartition(191, 216, 255);
const QColor kUsed(78, 133, 236);
const QColor kHandle(40, 80, 160);
}  // namespace

CExtentMap::CExtentMap(const ExtentMapState& state, QWidget* parent) : QWidget(parent), m_state(ClampExtent(state)) {
    setObjectName(QStringLiteral("extentMap"));
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // on hover.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(36);
}

// drawRect paints one pixel past the rectangle's width and height; the smaller area keeps the
// frame inside the widget.
QRect CExtentMap::Area() const { return rect().adjusted(1, 1, -2, -2); }

// Silent because the dialog answers extentChanged by refilling its fields, which would overwrite
// the one being typed in.
void CExtentMap::SetExtent(int64_t start, int64_t count) {
    ExtentMapState next = m_state;
    next.start = start;
    next.count = count;
    m_state = ClampExtent(next);
    update();
}

void CExtentMap::paintEvent(QPaintEvent*) {
    const ExtentMapRects r = LayoutExtentMap(m_state, Area());
    QPainter painter(this);
    painter.fillRect(r.whole, kFree);
    painter.fillRect(r.partition, kPartition);
    if (!r.used.isEmpty()) painter.fillRect(r.used, kUsed);
    painter.setPen(kFrame);
    painter.drawRect(r.whole);
    painter.setPen(kHandle);
    painter.drawRect(r.partition);
    if (!r.leftHandle.isEmpty()) painter.fillRect(r.leftHandle, kHandle);
    if (!r.rightHandle.isEmpty()) painter.fillRect(r.rightHandle, kHandle);
}

void CExtentMap::mousePressEvent(QMouseEvent* event) {
    m_drag = event->button() == Qt::LeftButton ? HitExtentMap(m_state, Area(), event->pos()) : DragPart::kNone;
    // Drags are measured from this copy, so snapping errors do not add up from move to move.
    m_dragFrom = m_state;
    m_pressX = event->pos().x();
}

void CExtentMap::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag == DragPart::kNone) {
        const DragPart over = HitExtentMap(m_state, Area(), event->pos());
        setCursor(over == DragPart::kBody                                       ? Qt::SizeAllCursor
                  : over == DragPart::kLeftEdge || over == DragPart::kRightEdge ? Qt::SizeHorCursor
                                                                                : Qt::ArrowCursor);
        return;
    }
    const ExtentMapState next = DragExtentMap(m_dragFrom, Area(), m_drag, event->pos().x() - m_pressX);
    // Moves shorter than a snapping step change nothing and emit nothing.
    if (next.start == m_state.start && next.count == m_state.count) return;
    m_state = next;
    update();
    emit extentChanged(m_state.start, m_state.count);
}

void CExtentMap::mouseReleaseEvent(QMouseEvent*) { m_drag = DragPart::kNone; }

}  // namespace panelhost::moveresize
