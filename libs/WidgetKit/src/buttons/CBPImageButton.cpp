// CBPImageButton: four state images, a click on release.
#include "CBPImageButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "CShearPixmap.h"
#include "ResImage.h"
#include "WidgetState.h"

CBPImageButton::CBPImageButton(const QString& normal, const QString& hover, const QString& pressed,
                               const QString& disabled, int id, QWidget* parent)
    : QWidget(parent), m_id(id) {
    for (const QString& path : {normal, hover, pressed, disabled}) m_images << WidgetKit::LoadResPixmap(path);
    FixSize();
}

CBPImageButton::CBPImageButton(const QString& strip, int frames, int id, QWidget* parent) : QWidget(parent), m_id(id) {
    const CShearPixmap sprite(strip, frames);
    for (int state = 0; state < 4; ++state) m_images << sprite.GetPixmap(state < sprite.GetFrameCount() ? state : 0);
    FixSize();
}

void CBPImageButton::FixSize() {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

QSize CBPImageButton::sizeHint() const {
    const QPixmap& normal = m_images.value(0);
    return normal.isNull() ? QSize(16, 16) : normal.size();
}

int CBPImageButton::GetState() const { return WidgetKit::StateOf(isEnabled(), m_pressed, m_hover); }

QPixmap CBPImageButton::GetStatePixmap(int state) const {
    const QPixmap image = m_images.value(state);
    return image.isNull() ? m_images.value(0) : image;
}

void CBPImageButton::paintEvent(QPaintEvent*) {
    const QPixmap image = CurrentPixmap();
    if (image.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(QRect(QPoint(0, 0), size()), image);
}

void CBPImageButton::enterEvent(QEvent* event) {
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void CBPImageButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void CBPImageButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    event->accept();
}

void CBPImageButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    if (event->button() == Qt::LeftButton) m_pressed = false;
    m_hover = rect().contains(event->pos());
    update();
    event->accept();
    if (click) emit btn_released(m_id);
}

void CBPImageButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(event);
}
