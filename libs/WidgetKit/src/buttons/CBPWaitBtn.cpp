// CBPWaitBtn: a frame timer over the push button's painting.
#include "CBPWaitBtn.h"

#include <QPainter>

#include "ResImage.h"
#include "TextWidth.h"

// A push button with a busy look. StartWaiting disables it, shows the waiting text if there is one
// and starts the frame timer; each tick moves to the next frame and repaints, until StopWaiting
// puts the normal text back and enables the button. paintEvent leaves the drawing to the base
// class except during a wait, when it draws the frame and the text itself.
CBPWaitBtn::CBPWaitBtn(const QStringList& frames, const QString& text, const QString& waitingText, QWidget* parent,
                       bool keepWidth)
    : CBPPushBtn(text, -1, 1, false, parent), m_text(text), m_waitingText(waitingText), m_keepWidth(keepWidth) {
    for (const QString& path : frames) m_frames << WidgetKit::LoadResPixmap(path);
    setBgColor({QColor(53, 137, 255), QColor(93, 160, 255), QColor(38, 117, 230), QColor(190, 212, 245)});
    setFrmColor({QColor(53, 137, 255), QColor(93, 160, 255), QColor(38, 117, 230), QColor(190, 212, 245)});
    setTextColor({QColor(255, 255, 255)});
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The index wraps, so with 8 frames 7 is followed by 0; the check for an empty list avoids
        // a remainder by zero.
        if (!m_frames.isEmpty()) m_frame = (m_frame + 1) % m_frames.size();
        update();
    });
    UpdateWidth();
}

void CBPWaitBtn::setWaitingText(const QString& text, const QString& waitingText) {
    m_text = text;
    m_waitingText = waitingText;
    // The texts may change in the middle of a wait, so the one that fits the current state is
    // shown at once.
    setText(m_waiting && !m_waitingText.isEmpty() ? m_waitingText : m_text);
    UpdateWidth();
}

void CBPWaitBtn::StartWaiting() {
    m_waiting = true;
    m_frame = 0;
    setEnabled(false);
    if (!m_waitingText.isEmpty()) setText(m_waitingText);
    if (!m_frames.isEmpty()) m_timer.start();
    update();
}

void CBPWaitBtn::StopWaiting() {
    m_waiting = false;
    m_timer.stop();
    setText(m_text);
    setEnabled(true);
    update();
}

void CBPWaitBtn::UpdateWidth() {
    if (!m_keepWidth) return;
    const int animation = m_frames.isEmpty() ? 0 : m_frames.first().width() + 6;
    // The wider text counts, so the minimum width suits both states. Texts of 60 and 84 with a
    // frame 16 wide give 84 + 22 + 24 = 130; the result is never below 80.
    const int text = qMax(WidgetKit::TextWidth(font(), m_text), WidgetKit::TextWidth(font(), m_waitingText));
    setMinimumWidth(qMax(80, text + animation + 24));
}

void CBPWaitBtn::paintEvent(QPaintEvent* event) {
    if (!m_waiting) {
        CBPPushBtn::paintEvent(event);
        return;
    }
    // While waiting the button shows its normal (not disabled) colours with the animation.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(frmColor(0), 1));
    painter.setBrush(bgColor(0));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    const QFontMetrics metrics(font());
    // Without frames value() returns a null pixmap, and the text is centred alone.
    const QPixmap frame = m_frames.value(m_frame);
    const int textWidth = WidgetKit::TextWidth(font(), text());
    const int content = textWidth + (frame.isNull() ? 0 : frame.width() + 6);
    int x = (width() - content) / 2;
    if (!frame.isNull()) {
        painter.drawPixmap(x, (height() - frame.height()) / 2, frame);
        x += frame.width() + 6;
    }
    painter.setPen(textColor(0));
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
