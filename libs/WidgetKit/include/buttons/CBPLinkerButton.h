// CBPLinkerButton: a text link, built as CBPLinkerButton(text, linkType, value). Decided here:
//  - link type 0: blue (53,137,255) text underlined while the mouse is over it; type 1: always
//    underlined; the cursor is a pointing hand;
//  - a left click (press and release over the link) emits sigLinkerClick() and then
//    sigLinkerClick(value). Both signals share a name, so connect with qOverload:
//    connect(link, qOverload<>(&CBPLinkerButton::sigLinkerClick), ...) or qOverload<int>(...).
//  - the button never opens a link itself; its owner does (through the program's URL opener).
// Text pixel size 14 unless SetFontPixel says otherwise. GUI thread only.
#pragma once

#include <QLabel>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPLinkerButton : public QLabel {
    Q_OBJECT
public:
    explicit CBPLinkerButton(const QString& text = QString(), int linkType = 0, int value = 255,
                             QWidget* parent = nullptr);

    void SetFontPixel(int pixels);
    void SetLinkerType(int type);
    int GetLinkerType() const { return m_type; }
    int GetValue() const { return m_value; }

signals:
    void sigLinkerClick();
    void sigLinkerClick(int value);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ApplyLook();

    int m_type;
    int m_value;
    bool m_hover = false;
    bool m_pressed = false;
};
