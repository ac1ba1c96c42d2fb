/*
 * Shows one menu entry as a row of logo, name and status labels over a background it paints
 * itself. SetProgress, Reset and SetFinished pass through ShowStatus, which sizes the status first
 * and then cuts the name to what is left. The bar is drawn from the stored progress, so a change
 * to it needs update() to become visible. The labels are child widgets and therefore appear on top
 * of the background and the bar.
 */
#include "shell/toolsbar/CToolsMenuItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSpacerItem>

#include "shell/toolsbar/CToolTipLabel.h"

namespace {

const QString kBlack = QStringLiteral("rgb(0,0,0)");
const QString kWhite = QStringLiteral("rgb(255,255,255)");

}  // namespace

CToolsMenuItem::CToolsMenuItem(const QString& logoPath, const QString& displayName, QWidget* parent) : QWidget(parent) {
    InitLayout(logoPath, displayName);
}

void CToolsMenuItem::InitLayout(const QString& logoPath, const QString& displayName) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 5, 5);
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("tool_logo"));
    if (!logoPath.isEmpty()) {
        const QPixmap logo(logoPath);
        m_logo->setPixmap(logo);
        m_logo->setFixedWidth(logo.width());
    }
    layout->addWidget(m_logo);
    m_name = new CToolTipLabel(displayName, this);
    m_name->setObjectName(QStringLiteral("tool_name"));
    m_name->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(m_name);
    // The stretching spacer takes the spare room and pushes the status to the right.
    layout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_status = new CToolTipLabel(this);
    m_status->setObjectName(QStringLiteral("tool_status"));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->hide();
    layout->addWidget(m_status);
}

void CToolsMenuItem::SetStatusImages(const QString& successImage, const QString& failureImage) {
    m_successImage = successImage;
    m_failureImage = failureImage;
}

void CToolsMenuItem::SetName(const QString& text) {
    if (m_name) m_name->setText(text);
}

void CToolsMenuItem::ShowStatus(const QString& content, bool isImage) {
    if (!m_logo || !m_name || !m_status) return;
    // isHidden() reports the explicit hide() from InitLayout, so this also works while the menu
    // itself is closed.
    if (m_status->isHidden()) m_status->show();
    int statusWidth = 0;
    if (isImage) {
        const QPixmap image(content);
        m_status->setPixmap(image);
        statusWidth = image.width();
        m_statusImage = content;
    } else {
        m_status->setStyleSheet(QStringLiteral("color: white;"));
        m_status->setText(content);
        statusWidth = m_status->fontMetrics().boundingRect(content).width();
        m_statusImage.clear();
    }
    m_status->setFixedWidth(statusWidth);
    // Needs the final entry width: with 300 for the entry, 32 for the logo and 28 for the status,
    // the name gets 220 pixels.
    m_name->ElideToWidth(width() - m_logo->width() - statusWidth - 20);
}

void CToolsMenuItem::SetProgress(int value) {
    if (!m_status || value < 0 || value > 100) return;
    m_progress = value;
    ShowStatus(QStringLiteral("%1%").arg(value), false);
    update();
}

void CToolsMenuItem::Reset(const QString& text, bool resetProgress) {
    ShowStatus(text, false);
    // Removes the entry-wide tip that SetFinished may have left; the status label's own tip is
    // cleared only with resetProgress.
    setToolTip(QString());
    if (!resetProgress) return;
    m_progress = 0;
    if (m_status) m_status->SetToolTipStyle(QString(), kBlack, kWhite);
    update();
}

void CToolsMenuItem::SetFinished(bool failed, const QString& text) {
    // At 100 ProgressArrow returns an empty outline, so the bar disappears with the final status.
    if (m_status) m_progress = 100;
    if (!failed && !m_successImage.isEmpty()) {
        ShowStatus(m_successImage, true);
    } else if (!m_failureImage.isEmpty()) {
        ShowStatus(m_failureImage, true);
        m_status->SetToolTipStyle(text, QStringLiteral("rgb(255,168,0)"), QStringLiteral("rgb(242,242,227)"));
    }
    // The reason of a failure shows wherever the mouse rests on the entry, not only on the
    // small image.
    setToolTip(failed || m_successImage.isEmpty() ? text : QString());
    update();
}

// For a rectangle at 0,0 of 200 by 48 and progress 51, x1 is 200 * 50 / 100 = 100 and half is 24,
// so the body ends at 100 and the tip sits at 105,24. Progress 1 leaves just the 5-pixel tip.
// Using 2 * half for the bottom keeps the tip centred when the height is odd: 47 gives 23 and 46.
QPolygon CToolsMenuItem::ProgressArrow(const QRect& rect, int progress) {
    if (progress < 1 || progress > 99) return QPolygon();
    const int x = rect.x();
    const int y = rect.y();
    const int half = rect.height() / 2;
    const int x1 = x + rect.width() * (progress - 1) / 100;
    return QPolygon({QPoint(x, y), QPoint(x1, y), QPoint(x1 + 5, y + half), QPoint(x1, y + 2 * half),
                     QPoint(x, y + 2 * half), QPoint(x, y)});
}

void CToolsMenuItem::DrawProgressArrow(QPainter& painter) {
    const QPolygon arrow = ProgressArrow(rect(), m_progress);
    if (arrow.isEmpty()) return;
    const QRect area = rect();
    // Point 2 is the tip in ProgressArrow's order, so the gradient ends where the bar does.
    QLinearGradient gradient(0, 0, arrow.point(2).x() - area.x(), 0);
    gradient.setColorAt(0, QColor(91, 148, 255));
    gradient.setColorAt(1, QColor(166, 205, 251));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::transparent);
    painter.setBrush(gradient);
    painter.drawPolygon(arrow);
    painter.restore();
}

void CToolsMenuItem::enterEvent(QEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void CToolsMenuItem::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void CToolsMenuItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // The background has to come first, as it covers the whole entry and would hide the bar.
    painter.fillRect(rect(), m_hovered ? QColor(96, 145, 237) : QColor(78, 133, 236));
    DrawProgressArrow(painter);
}
