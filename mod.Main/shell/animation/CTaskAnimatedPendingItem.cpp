/*
 * Grows an ellipse from the widget's centre on timer ticks and signals once it has spread well
 * past the widget's width.
 */
#include "shell/animation/CTaskAnimatedPendingItem.h"

#include <QPainter>

namespace {
constexpr int kGrowth = 5;
constexpr int kOvershoot = 100;
constexpr int kTimerMs = 11;
}  // namespace

CTaskAnimatedPendingItem::CTaskAnimatedPendingItem(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("task_animated_pending_item"));
    connect(&m_timer, &QTimer::timeout, this, &CTaskAnimatedPendingItem::slotTimeOut);
}

void CTaskAnimatedPendingItem::Start() {
    // The widget needs its final geometry by now, since the centre is taken once here.
    m_ripple = QRect(width() / 2, height() / 2, 0, 0);
    m_timer.start(kTimerMs);
    setWindowModality(Qt::ApplicationModal);
    show();
}

void CTaskAnimatedPendingItem::slotTimeOut() {
    // A tick adds 10 px of width: for a 102 px wide widget the ripple reaches 210 after 21 ticks,
    // and the signal comes on the 22nd.
    if (m_ripple.width() < width() + kOvershoot) {
        m_ripple.adjust(-kGrowth, -kGrowth, kGrowth, kGrowth);
    } else {
        m_timer.stop();
        emit sigAniFinished();
    }
    update();
}

void CTaskAnimatedPendingItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(134, 174, 250));
    painter.drawEllipse(m_ripple);
}
