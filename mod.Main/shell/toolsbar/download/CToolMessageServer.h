// CToolMessageServer: the main window's end of the downloader's message channel, a local
// socket in the channel's private folder (ToolPaths). Owned by the main window (Qt child);
// GUI thread; every message reaches the handler on that thread, in the order sent.
//
// Decided here:
//  - a connection is kept only when its peer (SO_PEERCRED, taken when it connected) runs as
//    this user and the peer check accepts its process id (the main window accepts only the
//    downloader it started); any other connection is closed unread and logged, at most one
//    line a second: refusals within a second of the last line are counted, and the count is
//    logged in one line when that second is over, so a flood cannot grow the log without end
//    (seconds of the server's clock, a steady clock unless a test drives its own);
//  - each frame is checked by ToolFrameReader; a refused frame is logged and ends the
//    connection; bytes left when a connection ends are logged and dropped;
//  - Listen removes a stale socket at its path first (the folder is this user's alone).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QTimer;

class CToolMessageServer : public QObject {
    Q_OBJECT
public:
    using PeerCheck = std::function<bool(qint64 pid)>;
    using Handler = std::function<void(uint32_t type, const QByteArray& record)>;

    CToolMessageServer(PeerCheck peerCheck, Handler handler, QObject* parent = nullptr);
    ~CToolMessageServer() override;

    // Listens at the socket path; false (and a log line) when it cannot.
    bool Listen(const QString& path);
    QString Path() const { return m_path; }

    // Milliseconds of a steady clock; the refusal lines are spaced by it.
    using Clock = std::function<qint64()>;
    void SetClock(Clock clock);

    // The process id of a connected socket's peer and its user; false when unknown.
    static bool PeerOf(QLocalSocket* socket, qint64* pid, uint32_t* uid);

private slots:
    void slotNewConnection();

private:
    void Accept(QLocalSocket* socket);
    // Logs a refused sender, or counts it while the last line is less than a second old.
    void LogRefusal(qint64 pid, uint32_t uid);
    void slotLogHeldRefusals();
    // One line for the held refusals and `more` besides; nothing is held after it.
    void LogHeldRefusals(unsigned more);

    PeerCheck m_peerCheck;
    Handler m_handler;
    QLocalServer* m_server = nullptr;
    QString m_path;
    Clock m_clock;
    qint64 m_lastRefusalLine = -1;  // m_clock's time of the last refusal line; -1 before the first
    unsigned m_heldRefusals = 0;    // refusals since then, not yet logged
    QTimer* m_refusalTimer = nullptr;
};
