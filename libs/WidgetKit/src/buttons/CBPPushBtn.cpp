// CBPPushBtn: a QPushButton painted from state colours.
#include "CBPPushBtn.h"

#include <QPainter>

#include "CBPMenu.h"
#include "CBPMenuItem.h"
#include "TextWidth.h"
#include "WidgetState.h"

namespace {
constexpr int kPadding = 12;
// Counted only when the button has both an icon and a text.
constexpr int kIconGap = 6;

// The icon is drawn at the size of its image, at most 24 x 24.
QSize IconSizeOf(const QIcon& icon) {
    const QSize own = icon.availableSizes().value(0, QSize(16, 16));
    // Width and height are capped separately: 48x20 becomes 24x20. An icon that lists no sizes
    // counts as 16x16.
    return own.boundedTo(QSize(24, 24));
}
}  // namespace

CBPPushBtn::CBPPushBtn(const QString& text, int id, int alignType, bool fitWidth, QWidget* parent)
    : QPushButton(text, parent), m_id(id), m_alignType(alignType), m_fitWidth(fitWidth) {
    // Lets the item pointer of sigActionTriggered pass through queued connections.
    qRegisterMetaType<CBPMenuItem*>();
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);  // it paints itself; style sheet rules for plain buttons (":!flat") pass it by
    QFont f = font();
    f.setPixelSize(m_pixelSize);
    setFont(f);
    connect(this, &QPushButton::clicked, this, &CBPPushBtn::OnClicked);
    Fit();
}

// The base setter is not virtual, so calling it through a QPushButton pointer skips the refit;
// setText works the same way.
void CBPPushBtn::setIcon(const QIcon& icon) {
    QPushButton::setIcon(icon);
    Fit();
}

void CBPPushBtn::setText(const QString& text) {
    QPushButton::setText(text);
    Fit();
}

void CBPPushBtn::SetPixelSize(int pixels) {
    m_pixelSize = qMax(1, pixels);
    QFont f = font();
    f.setPixelSize(m_pixelSize);
    setFont(f);
    Fit();
}

CBPMenuItem* CBPPushBtn::AppendMenuItem(const QString& iconPath, const QString& text, int index) {
    // The menu is created with the first item and belongs to the button; from then on a click
    // opens it.
    if (!m_menu) m_menu = new CBPMenu(this);
    return m_menu->AddAction(iconPath, text, index);
}

int CBPPushBtn::GetState() const { return WidgetKit::StateOf(isEnabled(), isDown(), m_hover); }

// The padding on both sides plus the content: a 40 px text with a 16 px icon needs 24 + 40 + 16 +
// 6 = 86. The height is at least 30.
QSize CBPPushBtn::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 2 * kPadding + WidgetKit::TextWidth(font(), text());
    if (!icon().isNull()) width += IconSizeOf(icon()).width() + (text().isEmpty() ? 0 : kIconGap);
    return QSize(width, qMax(30, metrics.height() + 12));
}

// Keeps a layout from squeezing the button below its whole text; a size set directly can still be
// smaller, which is why painting elides.
QSize CBPPushBtn::minimumSizeHint() const { return sizeHint(); }

void CBPPushBtn::Fit() {
    if (m_fitWidth) resize(sizeHint());
    // Tells a surrounding layout that the size hint has changed, also when the button does not
    // resize itself.
    updateGeometry();
    update();
}

void CBPPushBtn::OnClicked() {
    // A menu with entries replaces the plain click: sigBtnClicked is not sent, even when the menu
    // is dismissed. Run then returns null, the cast gives null and no signal goes out.
    if (m_menu && !m_menu->actions().isEmpty()) {
        QAction* chosen = m_menu->Run(mapToGlobal(QPoint(0, height())));
        if (auto* item = qobject_cast<CBPMenuItem*>(chosen)) emit sigActionTriggered(item);
        return;
    }
    emit sigBtnClicked(m_id);
}

void CBPPushBtn::enterEvent(QEvent* event) {
    m_hover = true;
    update();
    QPushButton::enterEvent(event);
}

void CBPPushBtn::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QPushButton::leaveEvent(event);
}

void CBPPushBtn::paintEvent(QPaintEvent*) {
    const int state = GetState();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(frmColor(state), 1));
    painter.setBrush(bgColor(state));
    // The half pixel puts the 1 px outline on pixel centres, so that antialiasing does not smear
    // it over two rows.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    const QFontMetrics metrics(font());
    const bool hasIcon = !icon().isNull();
    const QSize iconSize = IconSizeOf(icon());
    const int textWidth = WidgetKit::TextWidth(font(), text());
    const int content = textWidth + (hasIcon ? iconSize.width() + (text().isEmpty() ? 0 : kIconGap) : 0);
    // Type 0 starts at the left padding, other types centre icon and text as one block: a width of
    // 120 with a content of 62 starts at 29.
    int x = m_alignType == 0 ? kPadding : (width() - content) / 2;
    if (hasIcon) {
        const QIcon::Mode mode = state == 3 ? QIcon::Disabled : (state == 0 ? QIcon::Normal : QIcon::Active);
        icon().paint(&painter, QRect(QPoint(x, (height() - iconSize.height()) / 2), iconSize), Qt::AlignCenter, mode);
        x += iconSize.width() + kIconGap;
    }
    painter.setPen(textColor(state));
    painter.setFont(font());
    // Four pixels stay free at the right edge. At the hinted width a 40 px text has 64 - 12 - 4 =
    // 48 px and is shown whole.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, qMax(0, width() - x - 4));
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}
