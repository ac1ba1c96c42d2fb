#include "shell/testprobe/CWidgetProbe.h"

#ifdef DW_WIDGET_PROBE

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

namespace {

constexpr int kMaxLine = 512;

QByteArray Answer(const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() < 2 || words.size() > 3 || words[0] != "rects") return "error\n";
    // Names may hold spaces ("right_btn_Change Label"): they come percent-encoded.
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(words[1]));
    const char* property = words.size() == 3 ? words[2].constData() : nullptr;
    QByteArray out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        QList<QWidget*> found = top->findChildren<QWidget*>(name);
        if (top->objectName() == name) found.prepend(top);
        for (QWidget* widget : found) {
            // A dialog is a child of its parent's window and a top-level of its own: once.
            if (!widget->isVisible() || widget->window() != top) continue;
            const QPoint corner = widget->mapToGlobal(QPoint(0, 0));
            const QByteArray value = property ? widget->property(property).toString().toUtf8() : QByteArray("-");
            out += (value.isEmpty() ? QByteArray("-") : value) + ' ' + QByteArray::number(corner.x()) + ' ' +
                   QByteArray::number(corner.y()) + ' ' + QByteArray::number(widget->width()) + ' ' +
                   QByteArray::number(widget->height()) + ' ' + (widget->isEnabled() ? "1" : "0") + '\n';
        }
    }
    return out + "end\n";
}

class Probe : public QLocalServer {
public:
    explicit Probe(QObject* parent) : QLocalServer(parent) {
        setSocketOptions(QLocalServer::UserAccessOption);
        connect(this, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
    static QPointer<QLocalServer> probe;
    const QString name = QString::fromLocal8Bit(qgetenv("DW_WIDGET_PROBE"));
    if (probe || name.isEmpty() || !QCoreApplication::instance()) return;
    probe = new Probe(QCoreApplication::instance());
    if (!probe->listen(name)) delete probe.data();
}

#else

void StartWidgetProbeIfAsked() {}

#endif
