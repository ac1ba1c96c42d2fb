/*
 * Admits local-socket connections by their peer's credentials and turns the bytes of an admitted
 * one into handler calls. Listen opens the server, slotNewConnection passes each waiting socket to
 * Accept, and Accept either refuses it or gives it a reader of its own, kept alive by the two
 * lambdas that share it. Refusals go to LogRefusal, which shares the time of the last line, a
 * count and a single-shot timer with slotLogHeldRefusals, so held refusals come out with a later
 * refusal or when the timer fires.
 */
#include "shell/toolsbar/download/CToolMessageServer.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "LogWriter.h"
#include "shell/toolsbar/download/ToolFrameReader.h"

namespace {
constexpr qint64 kRefusalLineMs = 1000;
}

CToolMessageServer::CToolMessageServer(PeerCheck peerCheck, Handler handler, QObject* parent)
    : QObject(parent), m_peerCheck(std::move(peerCheck)), m_handler(std::move(handler)) {
    // std::function needs a copyable target, so the timer sits behind a shared pointer; the copy
    // in the lambda keeps it alive after the constructor returns.
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    m_clock = [steady] { return steady->elapsed(); };
    m_refusalTimer = new QTimer(this);
    m_refusalTimer->setSingleShot(true);
    connect(m_refusalTimer, &QTimer::timeout, this, &CToolMessageServer::slotLogHeldRefusals);
}

CToolMessageServer::~CToolMessageServer() {
    if (m_server) m_server->close();
}

bool CToolMessageServer::Listen(const QString& path) {
    if (path.isEmpty()) return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, &CToolMessageServer::slotNewConnection);
    }
    // A server that is already listening refuses a second listen, so closing it first lets Listen
    // be called again, also with another path.
    m_server->close();
    QLocalServer::removeServer(path);
    // The option is applied when the socket is created, so it has to be set before listen.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        CLogWriter::Log("CToolMessageServer: cannot listen at %s (%s).", path.toLocal8Bit().constData(),
                        m_server->errorString().toLocal8Bit().constData());
        m_path.clear();
        return false;
    }
    m_path = path;
    return true;
}

bool CToolMessageServer::PeerOf(QLocalSocket* socket, qint64* pid, uint32_t* uid) {
    if (!socket) return false;
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0) return false;
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    // The kernel recorded these credentials when the peer connected. The outputs are written only
    // after the whole structure was filled, so the caller's values survive a failure.
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    *pid = credentials.pid;
    *uid = credentials.uid;
    return true;
}

void CToolMessageServer::slotNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) Accept(socket);
}

void CToolMessageServer::Accept(QLocalSocket* socket) {
    qint64 pid = 0;
    uint32_t uid = 0;
    // The tests run in this order: the peer check sees only process ids of this user, and without
    // a peer check every connection is refused. When PeerOf fails, the log line shows pid 0 and
    // uid 0.
    if (!PeerOf(socket, &pid, &uid) || uid != geteuid() || !m_peerCheck || !m_peerCheck(pid)) {
        LogRefusal(pid, uid);
        socket->abort();
        // The disconnected handler below is not connected yet, so a refused socket has to be
        // scheduled for deletion here.
        socket->deleteLater();
        return;
    }
    auto reader = std::make_shared<ToolFrameReader>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, pid] {
        reader->Append(socket->readAll());
        // One readyRead can bring several frames or just a part of one, so frames are taken until
        // the reader needs more bytes.
        for (;;) {
            uint32_t type = 0;
            QByteArray record;
            QString why;
            const ToolFrameReader::Status status = reader->Next(&type, &record, &why);
            if (status == ToolFrameReader::Status::NeedMore) return;
            if (status == ToolFrameReader::Status::Refused) {
                CLogWriter::Log("CToolMessageServer: dropped a frame from pid %lld: %s.", static_cast<long long>(pid),
                                why.toLocal8Bit().constData());
                // Aborting raises disconnected, whose handler deletes the socket. The refusal has
                // emptied the reader, so no line about an incomplete frame follows.
                socket->abort();
                return;
            }
            if (m_handler) m_handler(type, record);
        }
    });
    connect(socket, &QLocalSocket::disconnected, this, [socket, reader, pid] {
        if (reader->Pending() > 0)
            CLogWriter::Log("CToolMessageServer: dropped %d bytes of an incomplete frame from pid %lld.",
                            reader->Pending(), static_cast<long long>(pid));
        socket->deleteLater();
    });
    // Bytes that arrived before the connect above might raise no further readyRead; the queued
    // call reads them once Accept has returned.
    if (socket->bytesAvailable() > 0) QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

void CToolMessageServer::SetClock(Clock clock) {
    // An empty clock is ignored, so m_clock can be called without a test.
    if (clock) m_clock = std::move(clock);
}

void CToolMessageServer::LogRefusal(qint64 pid, uint32_t uid) {
    const qint64 now = m_clock();
    // With the last line at 5000, a refusal at 5300 is counted and starts the timer for the
    // remaining 700 ms; another at 5600 is only counted, as the timer already runs.
    if (m_lastRefusalLine >= 0 && now - m_lastRefusalLine < kRefusalLineMs) {
        ++m_heldRefusals;
        if (!m_refusalTimer->isActive()) m_refusalTimer->start(int(kRefusalLineMs - (now - m_lastRefusalLine)));
        return;
    }
    m_lastRefusalLine = now;
    if (m_heldRefusals > 0) {
        // The second is over but its count is not out yet (the timer runs late): one line
        // for the held refusals and this one.
        LogHeldRefusals(1);
        return;
    }
    CLogWriter::Log("CToolMessageServer: refused a sender (pid %lld, uid %u): not the downloader started here.",
                    static_cast<long long>(pid), uid);
}

void CToolMessageServer::slotLogHeldRefusals() {
    if (m_heldRefusals == 0) return;
    const qint64 now = m_clock();
    const qint64 since = now - m_lastRefusalLine;
    if (since < kRefusalLineMs) {
        // Early by the clock the lines are spaced by: wait for the rest of the second.
        m_refusalTimer->start(int(kRefusalLineMs - since));
        return;
    }
    // The summary is a line too, so the next second is measured from it.
    m_lastRefusalLine = now;
    LogHeldRefusals(0);
}

void CToolMessageServer::LogHeldRefusals(unsigned more) {
    CLogWriter::Log("CToolMessageServer: refused %u more senders within a second: not the downloader started here.",
                    m_heldRefusals + more);
    m_heldRefusals = 0;
    m_refusalTimer->stop();
}
