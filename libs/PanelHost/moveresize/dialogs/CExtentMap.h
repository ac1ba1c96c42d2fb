// CExtentMap: the map of the move/resize dialog. It shows the stretch between a partition's
// neighbours with the partition in it (used part darker) and lets the user drag the partition
// (move) or its edges (resize). The state and its limits come from the dialog; the widget keeps
// the chosen start and size, emits extentChanged after every change made by the mouse, and takes
// changes typed into the dialog's fields through SetExtent. Layout and drags are computed by
// ExtentMapLayout; paintEvent only draws. GUI thread; owned by its dialog.
#pragma once

#include <QWidget>

#include "ExtentMapLayout.h"

namespace panelhost::moveresize {

class CExtentMap : public QWidget {
    Q_OBJECT
public:
    CExtentMap(const ExtentMapState& state, QWidget* parent);

    const ExtentMapState& State() const { return m_state; }
    // Takes a start and size chosen elsewhere (clamped to the limits); no signal.
    void SetExtent(int64_t start, int64_t count);

    QSize sizeHint() const override { return QSize(420, 48); }
    QSize minimumSizeHint() const override { return QSize(200, 36); }

signals:
    void extentChanged(qint64 start, qint64 count);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect Area() const;

    ExtentMapState m_state;
    ExtentMapState m_dragFrom;
    DragPart m_drag = DragPart::kNone;
    int m_pressX = 0;
};

}  // namespace panelhost::moveresize
