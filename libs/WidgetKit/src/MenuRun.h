// Pops a menu up through the modal seam; a test's answer is the index of the action to
// trigger (-1 for none).
#pragma once

#include <QAction>
#include <QMenu>

#include "ModalSeam.h"

namespace WidgetKit {

inline QAction* RunMenu(QMenu* menu, const QPoint& pos) {
    QAction* chosen = nullptr;
    const int answer = RunModal(menu, menu->title(), [&] {
        chosen = menu->exec(pos);
        return chosen ? menu->actions().indexOf(chosen) : -1;
    });
    if (!chosen && answer >= 0 && answer < menu->actions().size()) {
        chosen = menu->actions().at(answer);
        chosen->trigger();
        emit menu->triggered(chosen);
    }
    return chosen;
}

}  // namespace WidgetKit
