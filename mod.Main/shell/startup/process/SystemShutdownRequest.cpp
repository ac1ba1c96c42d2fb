/*
 * Answers a shutdown request by logging it and queuing an exit with code 0 on the application's
 * event loop.
 */
#include "shell/startup/process/SystemShutdownRequest.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "CUIPublic.h"
#include "LogWriter.h"

bool RequestSystemShutdown(unsigned flags, unsigned reason) {
    // Bit 0x08 is tested first: flags 0x0A read as "power off", 0x02 as "restart" and 0x01 as "log
    // off".
    const char* what = (flags & 0x08u) ? "power off" : ((flags & 0x02u) ? "restart" : "log off");
    CLogWriter::Log("System shutdown requested (%s, flags=0x%X, reason=0x%X): recorded, the machine is left running",
                    what, flags, reason);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // Queued: the request may come from inside a handler that still runs on the stack.
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
}

void InstallSystemShutdownHook() { CUIPublic::SetExitWindowsHook(&RequestSystemShutdown); }
