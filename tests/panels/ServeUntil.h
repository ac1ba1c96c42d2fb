// Runs the test's event loop until a condition holds, for the panels' timed behaviours
// (animations, notices placed after a layout pass).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace paneltest {

// Serves events until `pred` holds or `ms` passed; gives `pred`'s last answer.
inline bool ServeUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return pred();
}

}  // namespace paneltest
