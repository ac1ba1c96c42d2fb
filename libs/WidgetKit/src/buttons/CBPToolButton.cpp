// CBPToolButton: the state widget's painting, then the state image and the text.
#include "CBPToolButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "CBPMenu.h"
#include "TextWidth.h"
#include "WidgetState.h"

// Draws a picture and a caption, side by side or stacked, over the background of the state widget
// it derives from, and reports presses and clicks by id. Both constructors end in Init, which sets
// the default font and colours. The setters for text, borders and spacing ask the layout for a new
// size as well as a repaint. sizeHint and OnExpose work out the same geometry separately, so a
// change to spacing or borders has to be made in both. Without a menu the click is signalled on
// release; with one, the press runs the menu and no click signal follows.
CBPToolButton::CBPToolButton(const QString& imagePath, int frames, const QString& text, int id, int alignment,
                             bool vertical, QWidget* parent)
    : CBPStateWidget(parent),
      m_sprite(imagePath, frames),
      m_text(text),
      m_id(id),
      m_alignment(alignment),
      m_vertical(vertical) {
    Init();
}

CBPToolButton::CBPToolButton(const QString& imagePath, const QString& text, int id, int alignment, bool vertical,
                             QWidget* parent)
    : CBPToolButton(imagePath, 1, text, id, alignment, vertical, parent) {}

void CBPToolButton::Init() {
    m_textColours = {QColor(255, 255, 255), QColor(255, 255, 255), QColor(255, 255, 255), QColor(133, 184, 255)};
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    setFocusPolicy(Qt::NoFocus);
    SetHandCursor(true);
    SetRoundRadius(0, 0);
    // The top bar's blue band is the tool buttons' home: its colours are the default.
    SetBgColor({QColor(78, 133, 236), QColor(96, 145, 237), QColor(70, 119, 211), QColor(89, 141, 237)});
    SetFrmTrancent(true);
}

void CBPToolButton::SetText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

void CBPToolButton::SetText(const QString& text, const QString& toolTip) {
    SetText(text);
    setToolTip(toolTip);
}

void CBPToolButton::SetTextColor(const QColor& colour) { SetTextColor(QVector<QColor>{colour}); }

void CBPToolButton::SetTextColor(const QVector<QColor>& colours) {
    // A short list is filled up with its last colour, so the single-colour overload sets all four
    // states. An empty list leaves the present colours as they are.
    m_textColours = WidgetKit::FourColours(colours, m_textColours);
    update();
}

QColor CBPToolButton::GetTextColor(int index) const { return m_textColours.value(index >= 0 && index < 4 ? index : 0); }

void CBPToolButton::SetHorBorder(int left, int right) {
    m_leftBorder = qMax(0, left);
    m_rightBorder = qMax(0, right);
    updateGeometry();
    update();
}

void CBPToolButton::SetSpacing(int spacing) {
    m_spacing = qMax(0, spacing);
    updateGeometry();
    update();
}

QSize CBPToolButton::GetPixmapSize() const { return m_sprite.GetFrameSize(); }

// A sprite with fewer than four frames cannot show every state, so frame 0 stands for all of them;
// OnExpose then dims it for the disabled state.
QPixmap CBPToolButton::GetStatePixmap(int state) const {
    return m_sprite.GetPixmap(m_sprite.GetFrameCount() >= 4 ? state : 0);
}

void CBPToolButton::SetMenu(CBPMenu* menu) {
    // Only a menu that is a child of this button is deleted; one owned elsewhere is just let go.
    // deleteLater keeps the old menu alive until control is back in the event loop, so it can be
    // replaced from one of its own handlers.
    if (m_menu && m_menu != menu && m_menu->parent() == this) m_menu->deleteLater();
    m_menu = menu;
}

QSize CBPToolButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const QSize image = GetPixmapSize();
    const int textWidth = WidgetKit::TextWidth(font(), m_text);
    if (m_vertical) {
        const int width = qMax(image.width(), textWidth) + m_leftBorder + m_rightBorder;
        return QSize(width, image.height() + (textWidth ? m_spacing + metrics.height() : 0) + 8);
    }
    const int width = image.width() + (textWidth ? m_spacing + textWidth : 0) + m_leftBorder + m_rightBorder;
    return QSize(width, qMax(image.height(), metrics.height()) + 8);
}

void CBPToolButton::OnExpose(QPainter& painter) {
    CBPStateWidget::OnExpose(painter);
    const int state = GetState();
    const QPixmap image = GetStatePixmap(state);
    const QFontMetrics metrics(font());
    const QRect inner = rect().adjusted(m_leftBorder, 0, -m_rightBorder, 0);
    const QSize imageSize = image.isNull() ? QSize(0, 0) : image.size();
    const int textWidth = WidgetKit::TextWidth(font(), m_text);
    painter.setFont(font());
    painter.setPen(GetTextColor(state));
    if (m_vertical) {
        const int total = imageSize.height() + (textWidth ? m_spacing + metrics.height() : 0);
        const int top = (height() - total) / 2;
        if (!image.isNull()) {
            // Four frames include a disabled picture; with fewer, the normal one is drawn at half
            // strength. The opacity goes back to 1.0 before the text, which has its own disabled
            // colour.
            if (state == 3 && m_sprite.GetFrameCount() < 4) painter.setOpacity(0.5);
            painter.drawPixmap(inner.left() + (inner.width() - imageSize.width()) / 2, top, image);
            painter.setOpacity(1.0);
        }
        const QRect textRect(inner.left(), top + imageSize.height() + m_spacing, inner.width(), metrics.height());
        painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(m_text, Qt::ElideRight, inner.width()));
        return;
    }
    const int content = imageSize.width() + (textWidth ? m_spacing + textWidth : 0);
    int x = inner.left();
    // An alignment other than 0 or 2 starts at the left border. The qMax keeps content that is too
    // wide from starting left of it: with 60 available and 80 needed x does not move, and the text
    // is elided instead.
    if (m_alignment == 0)
        x += qMax(0, (inner.width() - content) / 2);
    else if (m_alignment == 2)
        x += qMax(0, inner.width() - content);
    if (!image.isNull()) {
        if (state == 3 && m_sprite.GetFrameCount() < 4) painter.setOpacity(0.5);
        painter.drawPixmap(x, (height() - imageSize.height()) / 2, image);
        painter.setOpacity(1.0);
        x += imageSize.width() + m_spacing;
    }
    if (textWidth) {
        // QRect::right() is the last column inside, hence the + 1: with inner starting at 5 and 90
        // wide, right() is 94, so at x = 25 there are 70 pixels left for the text.
        const QRect textRect(x, 0, qMax(0, inner.right() + 1 - x), height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_text, Qt::ElideRight, textRect.width()));
    }
}

void CBPToolButton::mousePressEvent(QMouseEvent* event) {
    CBPStateWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    emit sigMousePress(m_id);
    if (m_menu) {
        // The button may be destroyed while the menu runs; the QPointer then turns null and
        // nothing of this object is touched afterwards.
        QPointer<CBPToolButton> alive(this);
        m_menu->Run(mapToGlobal(QPoint(0, height()) + m_menuOffset));
        if (alive) {
            // Gives the base class the release that pairs with its press, at a point outside the
            // button. The base handler is called directly, so this class's own release handling is
            // bypassed.
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-1, -1), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            CBPStateWidget::mouseReleaseEvent(&release);
        }
    }
}

void CBPToolButton::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before the base handler runs, since that may end the pressed state IsPressed
    // reports. Letting go outside the button gives no click.
    const bool click = !m_menu && IsPressed() && event->button() == Qt::LeftButton && rect().contains(event->pos());
    CBPStateWidget::mouseReleaseEvent(event);
    if (click) emit sigClick(m_id);
}
