// CBPBox: a widget holding one row (horizontal) or column (vertical) of packed widgets,
// built as CBPBox(vertical, homogeneous, spacing, mouseTracking). Decided here:
//  - homogeneous: every packed widget gets the same share of the room (stretch 1);
//  - mouseTracking: the box and every widget packed into it track the mouse;
//  - PackStart(widget, expand, fill, padding, alignment): expand gives the widget a share of
//    the extra room (stretch 1); without fill an expanding widget keeps its size and sits
//    centred in its share (or where the alignment says); padding adds that many pixels
//    before and after it along the box;
//  - AddSpacerItem(true) adds a 0 x 0 stretch that takes the extra room along the box;
//    AddSpacerItem(false) one that only takes room nothing else wants;
//  - RemoveChild/RemoveChildren take widgets out of the box; with destroy they are hidden,
//    unparented and deleted later (deleteLater), else hidden and left with their parent.
//    RemoveChildren's second flag also removes the spacers and spacings.
//  - SetDrawFrame paints a 1 px frame in the frame colour; a valid background colour fills
//    the box.
// GUI thread only; the box owns the widgets packed into it (Qt parent).
#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include "WidgetKitExport.h"

class QBoxLayout;
class QSpacerItem;

class WIDGETKIT_EXPORT CBPBox : public QWidget {
    Q_OBJECT
public:
    explicit CBPBox(bool vertical = true, bool homogeneous = false, int spacing = 0, bool mouseTracking = false,
                    QWidget* parent = nullptr);

    void PackStart(QWidget* widget, bool expand = false, bool fill = false, int padding = 0,
                   Qt::Alignment alignment = Qt::Alignment());
    void AddSpacerItem(bool expand);
    void AddSpacerItem(QSpacerItem* item);
    void AddSpacing(int size);
    void SetSpacing(int spacing);
    void SetBorderWidth(int left, int top, int right, int bottom);
    void RemoveChild(QWidget* widget, bool destroy);
    void RemoveChildren(bool destroy, bool withSpacers);

    void SetDrawFrame(bool draw);
    void SetFrameClr(const QColor& colour);
    void SetBgClr(const QColor& colour);
    bool IsDrawFrame() const { return m_drawFrame; }
    QColor GetFrameClr() const { return m_frameColour; }
    QColor GetBgClr() const { return m_bgColour; }

    bool IsVertical() const { return m_vertical; }
    QBoxLayout* GetLayout() const { return m_layout; }
    // The packed widgets in packing order.
    QList<QWidget*> GetChildren() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Retire(QWidget* widget, bool destroy);

    QBoxLayout* m_layout;
    bool m_vertical;
    bool m_homogeneous;
    bool m_tracking;
    bool m_drawFrame = false;
    QColor m_frameColour{211, 220, 230};
    QColor m_bgColour;
};
