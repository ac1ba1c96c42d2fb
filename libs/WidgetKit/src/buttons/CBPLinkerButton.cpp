// CBPLinkerButton: a plain-text QLabel that underlines and clicks.
#include "CBPLinkerButton.h"

#include <QMouseEvent>

// Turns a label into a clickable link. The mouse handlers keep the hover and pressed flags, and
// ApplyLook derives the underline from the link type and hover, so it follows each change of
// either. A left press and release inside the label emits both forms of sigLinkerClick.
CBPLinkerButton::CBPLinkerButton(const QString& text, int linkType, int value, QWidget* parent)
    : QLabel(text, parent), m_type(linkType), m_value(value) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    ApplyLook();
}

void CBPLinkerButton::SetFontPixel(int pixels) {
    QFont f = font();
    f.setPixelSize(qMax(1, pixels));
    setFont(f);
}

void CBPLinkerButton::SetLinkerType(int type) {
    m_type = type;
    ApplyLook();
}

void CBPLinkerButton::ApplyLook() {
    QFont f = font();
    // Type 1 is underlined all the time, other types only under the pointer. Starting from the
    // current font keeps the pixel size set elsewhere.
    f.setUnderline(m_type == 1 || m_hover);
    setFont(f);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(53, 137, 255));
    setPalette(palette);
}

void CBPLinkerButton::enterEvent(QEvent* event) {
    m_hover = true;
    ApplyLook();
    QLabel::enterEvent(event);
}

void CBPLinkerButton::leaveEvent(QEvent* event) {
    m_hover = false;
    // Leaving drops the press, so a later release does not count as a click.
    m_pressed = false;
    ApplyLook();
    QLabel::leaveEvent(event);
}

void CBPLinkerButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_pressed = true;
    event->accept();
}

void CBPLinkerButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    m_pressed = false;
    event->accept();
    if (!click) return;
    // Both signals fire for one click, the plain one first; a receiver connected to both is called
    // twice.
    emit sigLinkerClick();
    emit sigLinkerClick(m_value);
}
