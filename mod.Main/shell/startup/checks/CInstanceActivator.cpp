/*
 * Passes a one-line request between two starts of the program. Listen hangs an activator under the
 * application object and records it in g_listening; connections then go through slotNewConnection
 * to slotRequest, which answers with what BringMainWindowForward reports. ActivateRunning is the
 * asking end and uses blocking waits, so it works without a running event loop. Both ends get
 * their path from SocketPath and must therefore be given the same mutex name.
 */
#include "shell/startup/checks/CInstanceActivator.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "platform/WinSync.h"

namespace {
constexpr int kMaxRequest = 64;
const char kRequest[] = "activate\n";
const char kActivated[] = "activated\n";
const char kNoWindow[] = "no-window\n";
CInstanceActivator* g_listening = nullptr;  // owned by the application object
}  // namespace

CInstanceActivator::CInstanceActivator(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CInstanceActivator::slotNewConnection);
}

QString CInstanceActivator::SocketPath(const QString& mutexName) {
    return QString::fromStdString(platform::NamedObjectFolder()) + QStringLiteral("/") + mutexName +
           QStringLiteral(".activate");
}

bool CInstanceActivator::Listen(const QString& mutexName) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    const QString path = SocketPath(mutexName);
    // The caller owns the mutex, so a socket file left here belongs to an instance that ended.
    QLocalServer::removeServer(path);
    auto* activator = new CInstanceActivator(app);
    if (!activator->m_server->listen(path)) {
        CLogWriter::Log("CInstanceActivator: cannot listen (%s)", qPrintable(activator->m_server->errorString()));
        delete activator;
        return false;
    }
    StopListening();
    g_listening = activator;
    // The application object may delete the activator first, and this keeps g_listening from
    // dangling. The comparison keeps the end of an older activator from clearing a newer one.
    connect(activator, &QObject::destroyed, [activator] {
        if (g_listening == activator) g_listening = nullptr;
    });
    return true;
}

void CInstanceActivator::StopListening() {
    delete g_listening;
    g_listening = nullptr;
}

void CInstanceActivator::slotNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Without this the socket would stay, as a child of the server, until the server itself
        // goes.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { slotRequest(socket); });
    }
}

void CInstanceActivator::slotRequest(QLocalSocket* socket) {
    if (socket->bytesAvailable() > kMaxRequest) {
        socket->abort();
        return;
    }
    // Part of a line stays buffered, and the next readyRead tries again.
    if (!socket->canReadLine()) return;
    const QByteArray request = socket->readLine(kMaxRequest + 1);
    if (request != kRequest) {
        socket->abort();
        return;
    }
    const bool shown = BringMainWindowForward();
    CLogWriter::Log("CInstanceActivator: a second start asked for the main window (%s)",
                    shown ? "brought forward" : "none shown yet");
    socket->write(shown ? kActivated : kNoWindow);
    socket->flush();
    socket->disconnectFromServer();
}

bool CInstanceActivator::BringMainWindowForward() {
    QWidget* window = CUIPublic::GetMainWindow();
    // Qt counts a minimised window as visible, so it passes here and showNormal restores it.
    if (!window || !window->isVisible()) return false;
    window->showNormal();
    window->raise();
    window->activateWindow();
    return true;
}

// The timeout holds for each wait, not for the whole call: at 3000 ms a connect, a write and one
// read can take 9 seconds together. A timeout, a lost connection or "no-window" gives false.
bool CInstanceActivator::ActivateRunning(const QString& mutexName, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(mutexName));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kMaxRequest) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
        answer += socket.read(kMaxRequest + 1);
    }
    return answer == kActivated;
}
