// CBPMenuItem: one entry of a library menu (a QAction): icon, text and the entry's data,
// which is what a chosen entry reports (CBPPushBtn::sigActionTriggered hands the item itself).
#pragma once

#include <QAction>
#include <QVariant>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPMenuItem : public QAction {
    Q_OBJECT
public:
    CBPMenuItem(const QIcon& icon, const QString& text, const QVariant& data, QObject* parent = nullptr);
};
