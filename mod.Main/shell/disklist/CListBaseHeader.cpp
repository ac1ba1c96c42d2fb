/*
 * Paints the plain parts of a list header in a fixed order: white fill, optional grey band, bottom
 * line, grid line, so that the fill cannot cover the later strokes. Column count and texts are
 * read live from the tree's header item when a tree was given, and from the attached model
 * otherwise. A band height, bottom line width or grid line inset of 0 switches that part off.
 */
#include "shell/disklist/CListBaseHeader.h"

#include <QPainter>
#include <QTreeWidget>

CListBaseHeader::CListBaseHeader(QTreeWidget* tree) : QHeaderView(Qt::Horizontal), m_tree(tree) {}

CListBaseHeader::CListBaseHeader() : QHeaderView(Qt::Horizontal) { setDefaultSectionSize(145); }

// Without a tree or its header item nothing is stored, so GetHeaderTexts keeps its former list.
void CListBaseHeader::SetHeaderTexts(const QStringList& texts) {
    if (!m_tree || !m_tree->headerItem()) return;
    for (int i = 0; i < texts.size(); ++i) m_tree->headerItem()->setText(i, texts[i]);
    m_texts = texts;
}

int CListBaseHeader::GetColumnCount() const {
    if (m_tree) return m_tree->headerItem() ? m_tree->headerItem()->columnCount() : 0;
    return model() ? model()->columnCount(rootIndex()) : 0;
}

QString CListBaseHeader::GetHeaderText(int section) const {
    if (m_tree && m_tree->headerItem()) return m_tree->headerItem()->text(section);
    return model() ? model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

QSize CListBaseHeader::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(m_headerHeight);
    return size;
}

void CListBaseHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    painter->drawRect(rect);
    DrawBackground(painter, rect);
    DrawBottomLine(painter, rect);
    DrawGridLines(painter, rect, logicalIndex);
    painter->restore();
}

void CListBaseHeader::DrawBackground(QPainter* painter, const QRect& rect) const {
    if (m_bandHeight == 0) return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(192, 192, 192));
    painter->drawRect(QRect(rect.left(), rect.top(), rect.width(), m_bandHeight));
}

void CListBaseHeader::DrawBottomLine(QPainter* painter, const QRect& rect) const {
    if (m_bottomLineWidth == 0) return;
    painter->setPen(Qt::lightGray);
    painter->setBrush(Qt::white);
    // For a 24 px high section at y 0 and a width of 1 the strip starts at y 23.
    painter->drawRect(QRect(rect.x(), rect.y() + rect.height() - m_bottomLineWidth, rect.width(), m_bottomLineWidth));
}

void CListBaseHeader::DrawGridLines(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (m_gridLineInset == 0) return;
    const int columns = GetColumnCount();
    if (columns <= 0 || logicalIndex >= columns - 1) return;
    painter->setPen(QColor(216, 216, 216));
    // An inset of 1 puts the line on the section's last pixel column: x 0 and width 100 give 99.
    const int x = rect.x() + rect.width() - m_gridLineInset;
    painter->drawLine(x, 2, x, rect.y() + rect.height() - m_bandHeight - m_bottomLineWidth);
}
