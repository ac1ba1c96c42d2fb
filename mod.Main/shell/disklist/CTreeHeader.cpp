/*
 * Draws the sections with their hover and press colours and turns mouse input into sort requests.
 * Painting records a click rectangle for each section, and a release checks its position against
 * that rectangle, so only a section that has been painted can be clicked. An accepted release
 * emits sectionClicked, which runs onSectionClicked; that asks the list to sort and then moves the
 * indicator. Hover state, pressed section and fill colour hang together through m_state, which
 * indexes m_stateColors.
 */
#include "shell/disklist/CTreeHeader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include "Util.h"
#include "shell/disklist/CTreeListStyle.h"

CTreeHeader::CTreeHeader(QTreeWidget* tree) : CListBaseHeader(tree) {
    // Indexed by m_state: normal, hover, pressed. Entry 0 also serves every section that is not
    // hovered.
    m_stateColors = {QColor(255, 255, 255), QColor(233, 244, 255), QColor(212, 233, 255), QColor(255, 255, 255)};
    auto* style = new CTreeListStyle();
    // setStyle does not take ownership, so the parent is what deletes the style with the header.
    style->setParent(this);
    setStyle(style);
    setStretchLastSection(true);
    setMouseTracking(true);
    connect(this, &QHeaderView::sectionClicked, this, &CTreeHeader::onSectionClicked);
}

QColor CTreeHeader::GetSectionFillColor(int section) const {
    if (section == m_hoveredSection && m_state >= 0 && m_state < m_stateColors.size()) return m_stateColors[m_state];
    return m_stateColors[0];
}

void CTreeHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!Tree() || !painter) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    const int last = GetColumnCount() - 1;
    QRect click = rect;
    // Only inner edges are trimmed: a first section spanning x 0 to 144 accepts clicks up to 141,
    // which leaves its border free for resizing.
    if (logicalIndex == 0) {
        click.setRight(click.right() - 3);
    } else if (logicalIndex == last) {
        click.setLeft(click.left() + 3);
    } else {
        click.adjust(3, 0, -3, 0);
    }
    m_clickRects[logicalIndex] = click;

    painter->save();
    painter->setPen(Qt::NoPen);
    painter->fillRect(rect, Qt::white);
    painter->fillRect(rect, GetSectionFillColor(logicalIndex));

    const QRect textRect = rect.adjusted(logicalIndex == 0 ? 32 : 6, GetBandHeight(), -2, 0);
    painter->setPen(Qt::black);
    painter->setFont(font());
    const QString text = fontMetrics().elidedText(GetHeaderText(logicalIndex), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);

    if (m_showSortIndicator && logicalIndex == sortIndicatorSection()) {
        const QString icon = sortIndicatorOrder() == Qt::DescendingOrder ? QStringLiteral("../res/ic_descend.png")
                                                                         : QStringLiteral("../res/ic_ascend.png");
        const QPixmap pixmap(Util::getResFullPath(icon));
        if (!pixmap.isNull())
            painter->drawPixmap(textRect.right() - pixmap.width() - 5,
                                (textRect.top() + textRect.height() - pixmap.height()) / 2, pixmap);
    }
    if (logicalIndex < last && !m_noGridLineSections.contains(logicalIndex)) DrawGridLines(painter, rect, logicalIndex);
    painter->restore();
}

void CTreeHeader::mouseMoveEvent(QMouseEvent* event) {
    CListBaseHeader::mouseMoveEvent(event);
    const int section = logicalIndexAt(event->pos());
    // The pressed colour lasts only while the mouse stays in the hovered section. Leaving it drops
    // to hover, but m_pressedSection stays, so returning and releasing there still counts as a
    // click.
    if (!(m_state == 2 && section == m_hoveredSection)) m_state = 1;
    m_hoveredSection = section;
}

void CTreeHeader::leaveEvent(QEvent* event) {
    CListBaseHeader::leaveEvent(event);
    m_hoveredSection = -1;
    m_state = 0;
}

void CTreeHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    CListBaseHeader::mousePressEvent(event);
    // A press without a move before it (a touch, a test) hovers the section it lands on.
    m_hoveredSection = logicalIndexAt(event->pos());
    m_state = 2;
    m_pressedSection = m_hoveredSection;
    updateSection(m_pressedSection);
}

void CTreeHeader::mouseReleaseEvent(QMouseEvent* event) {
    // Like presses, only the left button counts: a right click after a left press on the
    // same section is no click.
    if (event->button() != Qt::LeftButton) return;
    const int section = logicalIndexAt(event->pos());
    if (m_sortable && section >= 0) {
        m_state = 1;
        const auto found = m_clickRects.find(section);
        // All three must hold: the section was painted, the release lies inside its rectangle, and
        // the press began in the same section.
        if (found != m_clickRects.end() && found->second.contains(event->pos()) && section == m_pressedSection)
            emit sectionClicked(section);
        updateSection(section);
    } else {
        m_state = 0;
    }
    m_pressedSection = -1;
    CListBaseHeader::mouseReleaseEvent(event);
}

void CTreeHeader::onSectionClicked(int iLogicalIndex) {
    m_showSortIndicator = true;
    // The order flips with each click, even on another column: column 0 ascending, then column 2,
    // gives descending. Qt's indicator starts out descending, hence the ascending first click.
    const Qt::SortOrder order = sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    // Emitted before the indicator changes, so a receiver must use the order passed here;
    // sortIndicatorOrder still returns the old one.
    emit sigHeaderSort(iLogicalIndex, order);
    setSortIndicator(iLogicalIndex, order);
    updateSection(iLogicalIndex);
}
