// CStyleSheetMenu: a fixed style sheet with the radius given at construction.
#include "CStyleSheetMenu.h"

#include <QCursor>

#include "MenuRun.h"

// A zero or negative radius becomes 4.
CStyleSheetMenu::CStyleSheetMenu(int radius, QWidget* parent) : QMenu(parent), m_radius(radius > 0 ? radius : 4) {
    setStyleSheet(QStringLiteral("QMenu{background:#ffffff;border:1px solid #c8d2e6;border-radius:%1px;}"
                                 "QMenu::item{padding:6px 24px;}"
                                 "QMenu::item:selected{background:#4e85ec;color:#ffffff;}")
                      .arg(m_radius));
}

// All three ways to open the menu go through RunMenu, so a test can answer for the user. As exec
// is not virtual in QMenu, calling it through a QMenu pointer bypasses these.
QAction* CStyleSheetMenu::Run(const QPoint& pos) { return WidgetKit::RunMenu(this, pos); }
QAction* CStyleSheetMenu::exec(const QPoint& pos, QAction*) { return WidgetKit::RunMenu(this, pos); }
QAction* CStyleSheetMenu::exec() { return WidgetKit::RunMenu(this, QCursor::pos()); }
