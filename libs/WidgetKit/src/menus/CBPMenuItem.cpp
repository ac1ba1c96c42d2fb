// CBPMenuItem: a QAction that carries its data from construction.
#include "CBPMenuItem.h"

CBPMenuItem::CBPMenuItem(const QIcon& icon, const QString& text, const QVariant& data, QObject* parent)
    : QAction(icon, text, parent) {
    setData(data);
}
