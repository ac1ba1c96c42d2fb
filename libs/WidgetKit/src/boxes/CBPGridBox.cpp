// CBPGridBox: lines at the middle of each gap between packed widgets.
#include "CBPGridBox.h"

#include <QBoxLayout>
#include <QPainter>

// Draws a framed box with separator lines between its visible children. The layout spacing is one
// pixel more than asked for, which makes room for the line, and the border of 1 keeps children off
// the frame.
CBPGridBox::CBPGridBox(bool vertical, bool homogeneous, int spacing, QWidget* parent)
    : CBPBox(vertical, homogeneous, 1 + qMax(0, spacing), false, parent) {
    SetBorderWidth(1, 1, 1, 1);
    SetDrawFrame(true);
    SetFrameClr(QColor(163, 200, 255));
}

void CBPGridBox::paintEvent(QPaintEvent* event) {
    // Background and frame come first, and the base's painter has ended on return, as a widget
    // takes one active painter at a time.
    CBPBox::paintEvent(event);
    QPainter painter(this);
    painter.setPen(GetFrameClr());
    QList<QWidget*> children;
    for (QWidget* child : GetChildren())
        if (!child->isHidden()) children << child;
    for (int i = 0; i + 1 < children.size(); ++i) {
        const QRect a = children[i]->geometry();
        const QRect b = children[i + 1]->geometry();
        if (IsVertical()) {
            // bottom() is the last pixel inside the upper child: with 29 and a next top of 35, the
            // gap is 30 to 34 and y is 65 / 2 = 32.
            const int y = (a.bottom() + b.top() + 1) / 2;
            painter.drawLine(0, y, width() - 1, y);
        } else {
            const int x = (a.right() + b.left() + 1) / 2;
            painter.drawLine(x, 0, x, height() - 1);
        }
    }
}
