// CStyleSheetMenu: a QMenu drawn by a fixed style sheet of the library; the integer given
// at construction is the corner radius in pixels (0 for the library's default of 4).
// Running it modally (Run, or exec, which this class routes the same way) goes through the
// modal seam like CBPMenu: a test's answer is the index of the action to trigger.
#pragma once

#include <QMenu>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CStyleSheetMenu : public QMenu {
    Q_OBJECT
public:
    explicit CStyleSheetMenu(int radius = 0, QWidget* parent = nullptr);
    int Radius() const { return m_radius; }
    QAction* Run(const QPoint& pos);
    QAction* exec(const QPoint& pos, QAction* at = nullptr);
    QAction* exec();

private:
    int m_radius;
};
