// CListBaseHeader: the look every list header of the program shares: a fixed height,
// white sections, a light bottom line and grid lines between the columns; the texts come
// from the owning tree's header item (or from the model without a tree). It draws no
// text itself: CTreeHeader does. The tree that installs it owns it; GUI thread only.
#pragma once

#include <QHeaderView>
#include <QStringList>

class QTreeWidget;

class CListBaseHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CListBaseHeader(QTreeWidget* tree);
    CListBaseHeader();

    void SetHeaderTexts(const QStringList& texts);
    QStringList GetHeaderTexts() const { return m_texts; }
    void SetHeaderHeight(int height) { m_headerHeight = height; }
    int GetHeaderHeight() const { return m_headerHeight; }
    void SetBandHeight(int height) { m_bandHeight = height; }
    int GetBandHeight() const { return m_bandHeight; }
    void SetBottomLineWidth(int width) { m_bottomLineWidth = width; }
    int GetBottomLineWidth() const { return m_bottomLineWidth; }

    // Columns of the tree's header item (0 without one); without a tree, the model's.
    int GetColumnCount() const;
    QString GetHeaderText(int section) const;

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

    void DrawBackground(QPainter* painter, const QRect& rect) const;
    void DrawBottomLine(QPainter* painter, const QRect& rect) const;
    // The grid line after a section that is not the last column.
    void DrawGridLines(QPainter* painter, const QRect& rect, int logicalIndex) const;
    QTreeWidget* Tree() const { return m_tree; }

    bool m_showSortIndicator = false;

private:
    QTreeWidget* m_tree = nullptr;
    QStringList m_texts;
    int m_headerHeight = 24;
    int m_bandHeight = 0;
    int m_bottomLineWidth = 1;
    int m_gridLineInset = 1;
};
