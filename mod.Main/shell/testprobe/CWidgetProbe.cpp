/*
 * Answers questions about visible widgets and menu entries over a local socket, on the event loop
 * of the thread that started it. StartWidgetProbeIfAsked creates the server as a child of the
 * application object; each connection gets its own handlers, which pass complete lines to Answer.
 * That either hands over to MenuEntries or walks the widgets itself, and RectLine formats each
 * hit. Without DW_WIDGET_PROBE defined at build time the start function is empty, so its callers
 * need no condition.
 */
#include "shell/testprobe/CWidgetProbe.h"

#ifdef DW_WIDGET_PROBE

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace {

constexpr int kMaxLine = 512;

// An empty value is written as "-" so that the first field is never missing. A widget without a
// value at 10, 20, sized 80 x 24 and enabled, gives "- 10 20 80 24 1".
QByteArray RectLine(QByteArray value, const QRect& rect, bool enabled) {
    return (value.isEmpty() ? QByteArray("-") : value) + ' ' + QByteArray::number(rect.x()) + ' ' +
           QByteArray::number(rect.y()) + ' ' + QByteArray::number(rect.width()) + ' ' +
           QByteArray::number(rect.height()) + ' ' + (enabled ? "1" : "0") + '\n';
}

// Every entry of that text in a visible menu, where it is on the screen.
QByteArray MenuEntries(const QString& text) {
    QByteArray out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(top);
        if (!menu || !menu->isVisible()) continue;
        for (QAction* action : menu->actions()) {
            if (!action->isVisible() || QString(action->text()).remove(QLatin1Char('&')) != text) continue;
            const QRect place = menu->actionGeometry(action);
            out += RectLine(menu->objectName().toUtf8(), QRect(menu->mapToGlobal(place.topLeft()), place.size()),
                            action->isEnabled());
        }
    }
    return out + "end\n";
}

QByteArray Answer(const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "entry")
        return MenuEntries(QString::fromUtf8(QByteArray::fromPercentEncoding(words[1])));
    if (words.size() < 2 || words.size() > 3 || words[0] != "rects") return "error\n";
    // Names may hold spaces ("right_btn_Change Label"): they come percent-encoded.
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(words[1]));
    const char* property = words.size() == 3 ? words[2].constData() : nullptr;
    QByteArray out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        QList<QWidget*> found = top->findChildren<QWidget*>(name);
        // findChildren leaves out the widget it is called on, so the window itself is checked
        // here.
        if (top->objectName() == name) found.prepend(top);
        for (QWidget* widget : found) {
            // A dialog is a child of its parent's window and a top-level of its own: once.
            if (!widget->isVisible() || widget->window() != top) continue;
            const QByteArray value = property ? widget->property(property).toString().toUtf8() : QByteArray();
            out += RectLine(value, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()), widget->isEnabled());
        }
    }
    return out + "end\n";
}

class Probe : public QLocalServer {
public:
    explicit Probe(QObject* parent) : QLocalServer(parent) {
        // Socket options count only when they are set before listen().
        setSocketOptions(QLocalServer::UserAccessOption);
        connect(this, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                // One readyRead may bring several lines or only part of one. Complete lines are
                // answered in order; an unfinished one stays in the socket's buffer for the next
                // signal, unless it has already passed kMaxLine.
                connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    while (socket->canReadLine()) socket->write(Answer(socket->readLine(kMaxLine + 1)));
                    if (socket->bytesAvailable() > kMaxLine) socket->abort();
                });
            }
        });
    }
};

}  // namespace

void StartWidgetProbeIfAsked() {
    // The pointer clears itself when the server is deleted, so a later call may try again after a
    // failed listen, while a running probe is kept.
    static QPointer<QLocalServer> probe;
    const QString name = QString::fromLocal8Bit(qgetenv("DW_WIDGET_PROBE"));
    if (probe || name.isEmpty() || !QCoreApplication::instance()) return;
    probe = new Probe(QCoreApplication::instance());
    if (!probe->listen(name)) delete probe.data();
}

#else

void StartWidgetProbeIfAsked() {}

#endif
