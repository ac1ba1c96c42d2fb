/*
 * Swallows the CE_ShapedFrame element and hands each other control element unchanged to the
 * proxied style.
 */
#include "shell/disklist/CTreeListStyle.h"

CTreeListStyle::CTreeListStyle() : QProxyStyle() {}

void CTreeListStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    if (element == QStyle::CE_ShapedFrame) return;
    QProxyStyle::drawControl(element, option, painter, widget);
}
