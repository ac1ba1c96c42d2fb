/*
 * Runs one update check on a worker thread and reports a newer version by signal; a stop flag and
 * the check's abort end it early.
 */
#include "dialogs/update/CCheckVerThread.h"

#include "LogWriter.h"
#include "dialogs/region/NetworkTimeout.h"
#include "dialogs/update/CAutoUpdateInit.h"

CCheckVerThread::CCheckVerThread(QWidget* parent) : QThread(parent), m_check(new CAutoUpdateInit(parent)) {}

CCheckVerThread::~CCheckVerThread() {
    if (!Stop()) {
        CLogWriter::Log("CCheckVerThread: the check did not end within its time-out; waiting for it.");
        // Waits without limit, because run() uses m_check until it returns.
        wait();
    }
    delete m_check;
}

bool CCheckVerThread::Stop(unsigned long timeoutMs) {
    m_stop = true;
    if (m_check) m_check->Abort();
    return wait(timeoutMs);
}

bool CCheckVerThread::Stop() { return Stop(static_cast<unsigned long>(NetworkTimeoutMs())); }

void CCheckVerThread::run() {
    if (!m_check || m_stop) return;
    char current[CAutoUpdateInit::kBufferSize] = {};
    char newest[CAutoUpdateInit::kBufferSize] = {};
    char link[CAutoUpdateInit::kBufferSize] = {};
    // The flag is read again, so a stop during the check suppresses the signal.
    if (m_check->CheckUpdate(current, newest, link) != 0 || m_stop) return;
    emit sigUpdated(QString::fromUtf8(current), QString::fromUtf8(newest), QString::fromUtf8(link));
}
