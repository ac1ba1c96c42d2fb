/*
 * Shrinks a disc on timer ticks until it is no wider than the logo, then cuts the window itself to
 * logo size around the same centre and signals the end.
 */
#include "shell/animation/CTaskAnimatedItem.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "Util.h"

namespace {
constexpr int kGrowth = 100;
constexpr int kShrinkTicks = 40;
constexpr int kTimerMs = 2;
}  // namespace

CTaskAnimatedItem::CTaskAnimatedItem(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("task_animated_item"));
    connect(&m_timer, &QTimer::timeout, this, &CTaskAnimatedItem::slotTimeOut);
}

void CTaskAnimatedItem::Start() {
    const QRect own = rect();
    const int side = std::max(own.width(), own.height());
    // The shorter side is extended on both sides by half the difference.
    m_disc = QRect(own.left() - (side - own.width()) / 2, own.top() - (side - own.height()) / 2, side, side);
    m_disc.adjust(-kGrowth, -kGrowth, kGrowth, kGrowth);
    const int logoLeft = (own.width() - kLogoSize) / 2;
    // For a 500 x 200 widget the grown disc is (-100, -250, 700 x 700) and the step is (225 + 100)
    // / 40 = 8, so 41 ticks bring the width from 700 to 44.
    m_step = std::max(1, (logoLeft - own.left() + kGrowth) / kShrinkTicks);
    m_timer.start(kTimerMs);
    setWindowModality(Qt::ApplicationModal);
    show();
}

void CTaskAnimatedItem::slotTimeOut() {
    if (m_disc.width() > kLogoSize) {
        m_disc.adjust(m_step, m_step, -m_step, -m_step);
    } else {
        // The geometry is set before the signal because the receiver reads it as the start of the
        // flight.
        const QRect current = geometry();
        setGeometry(QRect(current.x() + (current.width() - kLogoSize) / 2,
                          current.y() + (current.height() - kLogoSize) / 2, kLogoSize, kLogoSize));
        m_timer.stop();
        emit sigAniFinished();
    }
    update();
}

void CTaskAnimatedItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At logo size or below, the pixmap is stretched to the widget, so it keeps shrinking during
    // the flight.
    if (width() > kLogoSize && height() > kLogoSize) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(78, 133, 236));
        painter.drawEllipse(m_disc);
    } else {
        painter.drawPixmap(rect(), QPixmap(Util::getResFullPath(QStringLiteral("../res/ico-logo.png"))));
    }
}
