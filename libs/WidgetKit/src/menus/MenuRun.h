// Runs a menu modally through the modal seam. A test's answer is the index of the entry to
// trigger among the menu's actions with each submenu's actions following its own entry
// (depth first; separators and submenu entries count), or -1 for none. The chosen action is
// triggered and every menu from its own up to the one run emits triggered(), as Qt does.
#pragma once

#include <QAction>
#include <QMenu>
#include <QVector>

#include "ModalSeam.h"

namespace WidgetKit {

struct MenuEntry {
    QAction* action;
    QVector<QMenu*> chain;  // the menu run first, the action's own menu last
};

inline void FlattenMenu(QMenu* menu, QVector<QMenu*> chain, QVector<MenuEntry>& entries) {
    chain << menu;
    for (QAction* action : menu->actions()) {
        entries.push_back({action, chain});
        if (QMenu* sub = action->menu()) FlattenMenu(sub, chain, entries);
    }
}

inline QAction* RunMenu(QMenu* menu, const QPoint& pos) {
    QAction* chosen = nullptr;
    bool ran = false;
    const int answer = RunModal(menu, menu->title(), [&] {
        ran = true;
        chosen = menu->exec(pos);
        return chosen ? menu->actions().indexOf(chosen) : -1;
    });
    if (ran) return chosen;
    QVector<MenuEntry> entries;
    FlattenMenu(menu, {}, entries);
    if (answer < 0 || answer >= entries.size()) return nullptr;
    const MenuEntry& entry = entries[answer];
    if (entry.action->isSeparator() || entry.action->menu() || !entry.action->isEnabled()) return nullptr;
    // The action's own menu emits triggered() itself, and so do the menus it is a child
    // widget of; the others (submenus made without a parent) are told here.
    QVector<QMenu*> told{entry.chain.last()};
    for (QWidget* w = entry.chain.last()->parentWidget(); qobject_cast<QMenu*>(w); w = w->parentWidget())
        told << static_cast<QMenu*>(w);
    entry.action->trigger();
    for (int i = entry.chain.size() - 2; i >= 0; --i)
        if (!told.contains(entry.chain[i])) emit entry.chain[i]->triggered(entry.action);
    return entry.action;
}

}  // namespace WidgetKit
