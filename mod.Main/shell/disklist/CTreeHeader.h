// CTreeHeader: the disk list's header: hover and pressed colours, left-aligned texts elided
// at the right, its own sort icons, and click-to-sort: a press and a release inside the
// same section's click rectangle (the section less 3 px at its inner edges) toggle the
// sort order and ask the list to sort through sigHeaderSort. The first click sorts
// ascending. Only the left button counts, for the release as for the press. Decided here: the click rectangles are the
// header's own (not shared by all headers), the press and release are located by the event's position, and the style is
// owned by the header. The list owns the header; GUI thread only.
#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QVector>

#include <map>

#include "shell/disklist/CListBaseHeader.h"

class CTreeHeader : public CListBaseHeader {
    Q_OBJECT
public:
    explicit CTreeHeader(QTreeWidget* tree);

    void SetSortable(bool sortable) { m_sortable = sortable; }
    void SetSortIndicatorShown(bool shown) { m_showSortIndicator = shown; }
    void SetNoGridLineSections(const QList<int>& sections) { m_noGridLineSections = sections; }

    // The colour a section is filled with for the current hover and press state.
    QColor GetSectionFillColor(int section) const;
    int GetState() const { return m_state; }
    int GetHoveredSection() const { return m_hoveredSection; }
    bool IsSortIndicatorShown() const { return m_showSortIndicator; }

signals:
    void sigHeaderSort(int column, Qt::SortOrder sortOrder);

public slots:
    void onSectionClicked(int iLogicalIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    bool m_sortable = true;
    QList<int> m_noGridLineSections;
    int m_state = 0;  // 0 normal, 1 hover, 2 pressed
    int m_hoveredSection = -1;
    QVector<QColor> m_stateColors;
    int m_pressedSection = -1;
    mutable std::map<int, QRect> m_clickRects;  // where each section was painted last
};
