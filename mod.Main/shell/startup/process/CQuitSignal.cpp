/*
 * Turns a stop signal into an orderly end of the event loop by way of a non-blocking pipe. The
 * handler writes the signal's number, a notifier on the read end wakes the thread that runs the
 * event loop, and the slot drains the pipe and begins the quit check, which repeats by timer while
 * the main window is still hidden.
 */
#include "shell/startup/process/CQuitSignal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "CUIPublic.h"
#include "LogWriter.h"

namespace {
int g_writeEnd = -1;

void OnQuitSignal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    const ssize_t n = write(g_writeEnd, &byte, 1);
    (void)n;  // a full pipe already holds a request
}
}  // namespace

CQuitSignal::CQuitSignal(QCoreApplication* app, int readEnd)
    : QObject(app), m_notifier(new QSocketNotifier(readEnd, QSocketNotifier::Read, this)), m_readEnd(readEnd) {
    connect(m_notifier, &QSocketNotifier::activated, this, &CQuitSignal::slotSignalled);
}

bool CQuitSignal::Install(QCoreApplication* app) {
    // A set write end means the handlers are in place, so a second call answers false.
    if (!app || g_writeEnd >= 0) return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Set before sigaction, so the handler never writes to descriptor -1.
    g_writeEnd = ends[1];
    new CQuitSignal(app, ends[0]);
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    return true;
}

void CQuitSignal::slotSignalled() {
    unsigned char byte = 0;
    // Ends when the empty non-blocking pipe makes read fail; signals 2 and 15 queued together log
    // only 15.
    while (read(m_readEnd, &byte, 1) == 1) {
    }
    CLogWriter::Log("Asked to stop by signal %d; ending the run", byte);
    QuitWhenMainWindowShown();
}

void CQuitSignal::QuitWhenMainWindowShown() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QWidget* window = CUIPublic::GetMainWindow();
    if (!window || window->isVisible()) {
        QCoreApplication::quit();
        return;
    }
    // A start-up message still open keeps the window from being shown: close it so that the
    // start-up goes on and the run can end.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    QTimer::singleShot(200, app, &CQuitSignal::QuitWhenMainWindowShown);
}
