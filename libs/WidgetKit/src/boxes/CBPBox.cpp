// CBPBox: a QBoxLayout with packing rules; padding is a pair of fixed spacers recorded as
// belonging to their widget.
#include "CBPBox.h"

#include <QBoxLayout>
#include <QPainter>
#include <QSpacerItem>

namespace {
// A padding spacer, which remembers the widget it pads.
struct PaddingItem : QSpacerItem {
    // Fixed in both directions, so padding keeps its exact size while the widgets around it
    // stretch.
    PaddingItem(int w, int h, QWidget* owner) : QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed), of(owner) {}
    // Serves as an identity only: it is compared with the widget being removed and not
    // dereferenced.
    QWidget* of;
};
}  // namespace

CBPBox::CBPBox(bool vertical, bool homogeneous, int spacing, bool mouseTracking, QWidget* parent)
    : QWidget(parent),
      m_layout(new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)),
      m_vertical(vertical),
      m_homogeneous(homogeneous),
      m_tracking(mouseTracking) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Clamped because Qt takes a spacing of -1 as a request for the style's own default.
    m_layout->setSpacing(qMax(0, spacing));
    setMouseTracking(mouseTracking);
}

// Adds the widget with a spacer before and after it when padding is positive. In a horizontal box
// a padding of 5 gives the items 5x0 spacer, widget, 5x0 spacer; both spacers carry the widget as
// owner, so RemoveChild finds them again.
void CBPBox::PackStart(QWidget* widget, bool expand, bool fill, int padding, Qt::Alignment alignment) {
    if (!widget) return;
    if (m_tracking) widget->setMouseTracking(true);
    const int stretch = (expand || m_homogeneous) ? 1 : 0;
    // The cell grows but the widget should not: an alignment makes the layout keep the widget near
    // its size hint instead of stretching it. An alignment given by the caller takes precedence.
    if (stretch && !fill && !alignment) alignment = Qt::AlignCenter;
    auto pad = [&] {
        if (padding > 0) m_layout->addItem(new PaddingItem(m_vertical ? 0 : padding, m_vertical ? padding : 0, widget));
    };
    pad();
    m_layout->addWidget(widget, stretch, alignment);
    pad();
    // Needed for a widget added to a box already on screen, and for one hidden earlier by Retire.
    // It comes after addWidget, which has made the widget a child of the box, so it does not open
    // as a window.
    widget->show();
}

void CBPBox::AddSpacerItem(bool expand) {
    // Both kinds start at size 0; the Expanding one claims the free room ahead of Preferred
    // neighbours.
    const QSizePolicy::Policy along = expand ? QSizePolicy::Expanding : QSizePolicy::Preferred;
    m_layout->addItem(m_vertical ? new QSpacerItem(0, 0, QSizePolicy::Preferred, along)
                                 : new QSpacerItem(0, 0, along, QSizePolicy::Preferred));
}

void CBPBox::AddSpacerItem(QSpacerItem* item) {
    if (item) m_layout->addItem(item);
}

void CBPBox::AddSpacing(int size) { m_layout->addSpacing(size); }

void CBPBox::SetSpacing(int spacing) { m_layout->setSpacing(qMax(0, spacing)); }

void CBPBox::SetBorderWidth(int left, int top, int right, int bottom) {
    m_layout->setContentsMargins(left, top, right, bottom);
}

// Widgets in packing order, hidden ones included; spacers have no widget and are passed over.
QList<QWidget*> CBPBox::GetChildren() const {
    QList<QWidget*> children;
    for (int i = 0; i < m_layout->count(); ++i)
        if (QWidget* widget = m_layout->itemAt(i)->widget()) children << widget;
    return children;
}

// Takes a widget already out of the layout off the screen. Without destroy it remains a hidden
// child of the box, which still owns it. With destroy, deletion waits for the event loop, so a
// widget can be removed from within one of its own signals.
void CBPBox::Retire(QWidget* widget, bool destroy) {
    widget->hide();
    if (destroy) {
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

void CBPBox::RemoveChild(QWidget* widget, bool destroy) {
    if (!widget) return;
    bool found = false;
    // Runs backwards because takeAt shifts the later items down. With the items pad, A, pad, B,
    // removing A takes indices 2, 1 and 0 and leaves B.
    for (int i = m_layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = m_layout->itemAt(i);
        auto* padding = dynamic_cast<PaddingItem*>(item->spacerItem());
        if (item->widget() == widget || (padding && padding->of == widget)) {
            found = found || item->widget() == widget;
            // Deletes the layout's item only; the widget itself outlives it and is handled by
            // Retire.
            delete m_layout->takeAt(i);
        }
    }
    // A widget that was not packed here is neither hidden nor deleted.
    if (found) Retire(widget, destroy);
}

void CBPBox::RemoveChildren(bool destroy, bool withSpacers) {
    for (int i = m_layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = m_layout->itemAt(i);
        QWidget* widget = item->widget();
        const bool padding = dynamic_cast<PaddingItem*>(item->spacerItem()) != nullptr;
        // Padding goes with its widget in either case; withSpacers decides only about the spacers
        // added through AddSpacerItem and AddSpacing.
        if (widget || padding || withSpacers) {
            delete m_layout->takeAt(i);
            if (widget) Retire(widget, destroy);
        }
    }
}

void CBPBox::SetDrawFrame(bool draw) {
    m_drawFrame = draw;
    update();
}

void CBPBox::SetFrameClr(const QColor& colour) {
    m_frameColour = colour;
    update();
}

void CBPBox::SetBgClr(const QColor& colour) {
    m_bgColour = colour;
    update();
}

void CBPBox::paintEvent(QPaintEvent*) {
    if (!m_bgColour.isValid() && !m_drawFrame) return;
    QPainter painter(this);
    if (m_bgColour.isValid()) painter.fillRect(rect(), m_bgColour);
    if (m_drawFrame) {
        painter.setPen(m_frameColour);
        // A one-pixel outline covers one pixel more than its rectangle each way, so a box of
        // 100x40 draws 99x39 to keep the right and bottom edges inside.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
