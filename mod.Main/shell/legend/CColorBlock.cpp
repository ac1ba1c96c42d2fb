/*
 * Paints a legend swatch of fixed size. Nothing but the image path decides at paint time which of
 * the two looks is drawn, so the constructors need no mode flag.
 */
#include "shell/legend/CColorBlock.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

CColorBlock::CColorBlock(const QColor& start, const QColor& end, const QColor& background, QWidget* parent)
    : QWidget(parent), m_start(start), m_end(end), m_background(background) {
    setFixedSize(12, 12);
}

CColorBlock::CColorBlock(const QString& imagePath, QWidget* parent) : QWidget(parent), m_imagePath(imagePath) {
    setFixedSize(12, 12);
}

void CColorBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect rect = this->rect();
    if (!m_imagePath.isEmpty()) {
        const QPixmap image(m_imagePath);
        // Target and source rectangle are the same, so the image's top left 12 x 12 pixels are
        // shown; an image that fails to load leaves the swatch unpainted.
        if (!image.isNull()) painter.drawPixmap(rect, image, rect);
        return;
    }
    painter.fillRect(rect, m_background);
    // The fill already covered all 12 columns; narrowing now keeps columns 8 to 11 in the
    // background colour.
    rect.setWidth(8);
    const int middle = (rect.bottom() - rect.top()) / 2;
    QLinearGradient gradient(rect.left(), middle, rect.right(), middle);
    gradient.setColorAt(0, m_start);
    gradient.setColorAt(1, m_end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRect(rect);
}
