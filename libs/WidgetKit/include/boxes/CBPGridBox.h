// CBPGridBox: a CBPBox (vertical, homogeneous, spacing as CBPBox) that draws a grid in its
// frame colour: a 1 px frame around the box and a 1 px line between neighbouring packed
// widgets (the tool bar's undo, redo and apply group). The box keeps 1 px margins and 1 px
// gaps for the lines whatever spacing is asked; the spacing argument adds to the gaps.
#pragma once

#include "CBPBox.h"

class WIDGETKIT_EXPORT CBPGridBox : public CBPBox {
    Q_OBJECT
public:
    explicit CBPGridBox(bool vertical = false, bool homogeneous = false, int spacing = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
