// CTreeListStyle: the header's own style, which draws no frame around it and leaves
// everything else to the application's style (it follows the application's style rather
// than owning it). The header it is installed on owns it; GUI thread only.
#pragma once

#include <QProxyStyle>

class CTreeListStyle : public QProxyStyle {
    Q_OBJECT
public:
    CTreeListStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
