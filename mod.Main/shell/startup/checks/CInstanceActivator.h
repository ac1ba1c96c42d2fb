// CInstanceActivator: the channel between the running instance and a second start of the
// program. The instance that owns the single-instance mutex listens on a local socket named
// after the mutex in the platform's named-object folder (private to the user, so only the
// user's own processes reach it); a second start connects and asks it to bring its main
// window forward. One request per connection: "activate\n", answered "activated\n" or
// "no-window\n" (no main window registered or shown yet, e.g. while the first instance is
// still starting). Lives on the UI thread as a child of the application object.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class CInstanceActivator : public QObject {
    Q_OBJECT
public:
    // Starts listening for the mutex name (a stale socket of an ended instance is replaced);
    // needs the application object. False when the socket cannot be made.
    static bool Listen(const QString& mutexName);
    // Asks the running instance to restore and raise its main window; true when it did.
    static bool ActivateRunning(const QString& mutexName, int timeoutMs = 3000);
    // The socket file of a mutex name.
    static QString SocketPath(const QString& mutexName);
    // Stops listening (the instance gives the single-instance mutex up).
    static void StopListening();

private:
    explicit CInstanceActivator(QObject* parent);
    void slotNewConnection();
    void slotRequest(QLocalSocket* socket);
    // Shows the hub's main window normal, on top and active; false without a shown window.
    static bool BringMainWindowForward();

    QLocalServer* m_server;
};
