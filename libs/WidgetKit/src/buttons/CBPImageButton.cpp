// CBPImageButton: four state images over the state widget's state.
#include "CBPImageButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "CShearPixmap.h"
#include "ResImage.h"

// Shows one of four images, ordered normal, hover, pressed, disabled, for the state tracked by the
// base class. Both constructors fill the same list and then fix the widget to the size of the
// normal image. A left click completed inside the widget reports the id.
CBPImageButton::CBPImageButton(const QString& normal, const QString& hover, const QString& pressed,
                               const QString& disabled, int id, QWidget* parent)
    : CBPStateWidget(parent), m_id(id) {
    for (const QString& path : {normal, hover, pressed, disabled}) m_images << WidgetKit::LoadResPixmap(path);
    FixSize();
}

CBPImageButton::CBPImageButton(const QString& strip, int frames, int id, QWidget* parent)
    : CBPStateWidget(parent), m_id(id) {
    const CShearPixmap sprite(strip, frames);
    // States beyond the strip's frames reuse frame 0: a strip of two gives frames 0, 1, 0, 0.
    for (int state = 0; state < 4; ++state) m_images << sprite.GetPixmap(state < sprite.GetFrameCount() ? state : 0);
    FixSize();
}

void CBPImageButton::FixSize() {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

QSize CBPImageButton::sizeHint() const {
    const QPixmap& normal = m_images.value(0);
    // Without a normal image the button still takes up 16x16.
    return normal.isNull() ? QSize(16, 16) : normal.size();
}

QPixmap CBPImageButton::GetStatePixmap(int state) const {
    const QPixmap image = m_images.value(state);
    return image.isNull() ? m_images.value(0) : image;
}

void CBPImageButton::paintEvent(QPaintEvent*) {
    const QPixmap image = CurrentPixmap();
    if (image.isNull()) return;
    QPainter painter(this);
    // Drawn into the whole widget, so a state image of another size is scaled to that of the
    // normal one.
    painter.drawPixmap(QRect(QPoint(0, 0), size()), image);
}

void CBPImageButton::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before the base handler runs, because that clears the pressed state.
    const bool click = IsPressed() && event->button() == Qt::LeftButton && rect().contains(event->pos());
    CBPStateWidget::mouseReleaseEvent(event);
    if (click) emit btn_released(m_id);
}
