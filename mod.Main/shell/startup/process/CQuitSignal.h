// CQuitSignal: ends the run cleanly when the process is asked to stop (SIGTERM, SIGINT,
// SIGHUP: the session ends, Ctrl+C in a terminal): the signal handler only writes one byte
// to a pipe; on the UI thread the application's event loops are ended, but not before a
// registered main window is shown (never while start-up waits for its worker), so that it is torn
// down and main's shutdown steps run as after a normal close. Queued operations are not
// applied (they never are without the user's consent). A child of the application object.
#pragma once

#include <QObject>

class QCoreApplication;
class QSocketNotifier;

class CQuitSignal : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for the application; false when no pipe could be made.
    static bool Install(QCoreApplication* app);
    // Ends the application's event loops at once when no main window is registered or it is
    // shown; otherwise (start-up still building it) checks again every 200 ms.
    static void QuitWhenMainWindowShown();

private:
    CQuitSignal(QCoreApplication* app, int readEnd);
    void slotSignalled();

    QSocketNotifier* m_notifier;
    int m_readEnd;
};
