// CSurfaceMap: the surface test's map of the range: a grid of cells in sector order, each
// standing for an equal share of the range, grey while untested, green when read, red when
// one of its sectors could not be read. The cells' states come from plain values (CellStates);
// painting only draws them. Owned by the surface-test window; GUI thread only.
#pragma once

#include <QVector>
#include <QWidget>

#include <cstdint>

namespace panelhost {

class CSurfaceMap : public QWidget {
    Q_OBJECT
    // One character per cell for tests and the widget probe: '.' untested, 'g' read, 'x' unreadable.
    Q_PROPERTY(QString cells READ CellText)
public:
    enum CellState : uint8_t { kUntested, kGood, kUnreadable };
    static constexpr int kColumns = 40;
    static constexpr int kRows = 10;

    explicit CSurfaceMap(QWidget* parent = nullptr);

    // The range (sectors), what has been tried of it, and the unreadable sectors (relative to
    // the range's start).
    void SetRange(int64_t sectors);
    void SetDone(int64_t sectors);
    void AddUnreadable(int64_t first, int64_t count);

    // The state of each of `cells` cells for a range of `sectors` of which `done` were tried and
    // `unreadable` (first, count pairs) failed.
    static QVector<CellState> CellStates(int64_t sectors, int64_t done,
                                         const QVector<QPair<int64_t, int64_t>>& unreadable, int cells);
    QVector<CellState> Cells() const { return CellStates(m_sectors, m_done, m_unreadable, kColumns * kRows); }

    QString CellText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t m_sectors = 0;
    int64_t m_done = 0;
    QVector<QPair<int64_t, int64_t>> m_unreadable;
};

}  // namespace panelhost
