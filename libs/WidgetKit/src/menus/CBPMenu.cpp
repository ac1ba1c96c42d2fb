// CBPMenu: looks as a style sheet, pop-up through the modal seam.
#include "CBPMenu.h"

#include <QCursor>
#include <QFontMetrics>
#include <QIcon>
#include <QWidgetAction>

#include "CBPMenuItem.h"
#include "TextWidth.h"
#include "MenuRun.h"

CBPMenu::CBPMenu(QWidget* parent) : QMenu(parent) { ApplyStyle(); }

CBPMenuItem* CBPMenu::AddAction(const QString& iconPath, const QString& text, const QVariant& data) {
    // The menu is the item's parent and deletes it with itself.
    auto* item = new CBPMenuItem(iconPath.isEmpty() ? QIcon() : QIcon(iconPath), text, data, this);
    addAction(item);
    return item;
}

QAction* CBPMenu::AddAction(QWidget* widget, const QVariant& data) {
    auto* action = new QWidgetAction(this);
    // The action takes ownership of the widget.
    action->setDefaultWidget(widget);
    action->setData(data);
    addAction(action);
    return action;
}

// Takes the widest entry and adds the side borders and the padding on both sides. A 100 px text
// with icon width 20, borders of 1 and spacing 2 gives 100 + 20 + 24 + 2 + 4 = 150.
int CBPMenu::GetMenuWidth() const {
    int width = 0;
    for (QAction* action : actions()) {
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
            if (QWidget* widget = widgetAction->defaultWidget())
                width = qMax(width, qMax(widget->width(), widget->sizeHint().width()));
            continue;
        }
        width = qMax(width, WidgetKit::TextWidth(font(), action->text()) + m_iconWidth + 24);
    }
    return width + m_border.value(0) + m_border.value(2) + 2 * m_spacing;
}

void CBPMenu::SetMenuItemHeight(int height) {
    m_itemHeight = qMax(1, height);
    ApplyStyle();
}

void CBPMenu::SetBackgroundGradient(const QVector<QColor>& colours) {
    m_gradient = colours;
    ApplyStyle();
}

void CBPMenu::SetBorder(int left, int top, int right, int bottom) {
    // Stored as left, top, right, bottom. ApplyStyle reads all four by index, so the list must
    // keep four entries.
    m_border = {left, top, right, bottom};
    ApplyStyle();
}

void CBPMenu::SetSpacing(int spacing) {
    m_spacing = qMax(0, spacing);
    ApplyStyle();
}

void CBPMenu::SetIconWidth(int width) {
    m_iconWidth = qMax(0, width);
    ApplyStyle();
}

void CBPMenu::SetTextColor(const QColor& colour) {
    m_text = colour;
    ApplyStyle();
}

void CBPMenu::SetFrameColor(const QColor& colour) {
    m_frame = colour;
    ApplyStyle();
}

// Rebuilds the whole sheet from the fields, which is why each setter ends by calling it.
void CBPMenu::ApplyStyle() {
    // Without a background of its own the menu is white: a transparent one shows black where no
    // compositing manager runs.
    QString background = QStringLiteral("#ffffff");
    if (m_gradient.size() == 1) {
        // HexArgb keeps the alpha, so a translucent colour stays translucent.
        background = m_gradient[0].name(QColor::HexArgb);
    } else if (m_gradient.size() > 1) {
        background = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1");
        // Spreads the colours evenly from top to bottom: three get stops 0, 0.5 and 1. Having at
        // least two here keeps the divisor above zero.
        for (int i = 0; i < m_gradient.size(); ++i)
            background += QStringLiteral(", stop:%1 %2")
                              .arg(double(i) / (m_gradient.size() - 1))
                              .arg(m_gradient[i].name(QColor::HexArgb));
        background += ')';
    }
    const QString frame = m_frame.isValid() ? m_frame.name() : QStringLiteral("#c8d2e6");
    // The entry under the mouse: lighter on a dark menu, tinted blue on a light one.
    const bool dark = !m_gradient.isEmpty() && m_gradient[0].lightness() < 160;
    const QString hover = dark ? QStringLiteral("rgba(255,255,255,46)") : QStringLiteral("rgba(53,137,255,40)");
    // The first arg call fills %1 and %2 together, and each later one fills the lowest marker
    // left, so the chain must follow the marker numbers. CSS wants border widths as top, right,
    // bottom, left, hence indexes 1, 2, 3, 0.
    setStyleSheet(QStringLiteral("QMenu{background:%1;border-style:solid;border-color:%2;"
                                 "border-width:%3px %4px %5px %6px;padding:%7px;}"
                                 "QMenu::item{color:%8;height:%9px;padding-left:%10px;padding-right:16px;}"
                                 "QMenu::item:selected{background:%11;}"
                                 "QMenu::item:disabled{color:#9aa4b4;}")
                      .arg(background, frame)
                      .arg(m_border[1])
                      .arg(m_border[2])
                      .arg(m_border[3])
                      .arg(m_border[0])
                      .arg(m_spacing)
                      .arg(m_text.name())
                      .arg(m_itemHeight)
                      .arg(m_iconWidth)
                      .arg(hover));
}

// QMenu::exec is not virtual, so RunMenu's call through a QMenu pointer reaches Qt's own exec and
// does not loop back here.
QAction* CBPMenu::Run(const QPoint& pos) { return WidgetKit::RunMenu(this, pos); }
// The second argument, Qt's action to place at the position, is ignored.
QAction* CBPMenu::exec(const QPoint& pos, QAction*) { return WidgetKit::RunMenu(this, pos); }
QAction* CBPMenu::exec() { return WidgetKit::RunMenu(this, QCursor::pos()); }
