/*
 * Holds the tested range, the progress and the failed runs as plain numbers and works out the grid
 * from them whenever it is needed. The setters store their values and call update(), which
 * schedules a repaint. Painting and CellText both go through CellStates, so picture and text
 * follow the same rules. SetRange drops earlier progress and failures, so it comes before the
 * other two.
 */
#include "CSurfaceMap.h"

#include <QPainter>

namespace panelhost {

namespace {
constexpr int kCell = 11;
constexpr int kGap = 2;
}  // namespace

CSurfaceMap::CSurfaceMap(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("surface_map"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CSurfaceMap::SetRange(int64_t sectors) {
    m_sectors = sectors;
    m_done = 0;
    m_unreadable.clear();
    update();
}

void CSurfaceMap::SetDone(int64_t sectors) {
    m_done = sectors;
    update();
}

void CSurfaceMap::AddUnreadable(int64_t first, int64_t count) {
    m_unreadable.append({first, count});
    update();
}

QVector<CSurfaceMap::CellState> CSurfaceMap::CellStates(int64_t sectors, int64_t done,
                                                        const QVector<QPair<int64_t, int64_t>>& unreadable, int cells) {
    QVector<CellState> states(cells, kUntested);
    if (sectors <= 0 || cells <= 0) return states;
    // Cell i covers [i * sectors / cells, (i + 1) * sectors / cells).
    const auto cellOf = [&](int64_t sector) { return int(std::min<int64_t>(cells - 1, sector * cells / sectors)); };
    const auto cellEnd = [&](int i) { return (int64_t(i) + 1) * sectors / cells; };
    // A cell turns good only when its whole share is done: with 1000 sectors in 400 cells, cell 1
    // ends at 5, so 4 sectors done leave it untested.
    for (int i = 0; i < cells && cellEnd(i) <= done; ++i) states[i] = kGood;
    // Runs come after the good cells so that one bad sector marks its cell, even beyond `done`.
    for (const auto& run : unreadable) {
        if (run.second <= 0 || run.first >= sectors) continue;
        // Cut at the range's end. With 4000 sectors in 400 cells, the run (15, 10) ends at sector
        // 24 and marks cells 1 and 2.
        const int last = cellOf(std::min(sectors - 1, run.first + run.second - 1));
        for (int i = cellOf(run.first); i <= last; ++i) states[i] = kUnreadable;
    }
    return states;
}

QString CSurfaceMap::CellText() const {
    QString text;
    for (CellState state : Cells()) text += state == kUntested ? '.' : state == kGood ? 'g' : 'x';
    return text;
}

// No gap follows the last cell: 40 columns of 13 pixels less 2 make 518, 10 rows make 128.
QSize CSurfaceMap::sizeHint() const { return {kColumns * (kCell + kGap) - kGap, kRows * (kCell + kGap) - kGap}; }

void CSurfaceMap::paintEvent(QPaintEvent*) {
    // Indexed by CellState, so the order must follow the enum.
    static const QColor colours[] = {QColor(218, 222, 228), QColor(82, 205, 124), QColor(226, 68, 68)};
    QPainter painter(this);
    const QVector<CellState> states = Cells();
    for (int i = 0; i < states.size(); ++i) {
        const int row = i / kColumns, column = i % kColumns;
        painter.fillRect(column * (kCell + kGap), row * (kCell + kGap), kCell, kCell, colours[states[i]]);
    }
}

}  // namespace panelhost
