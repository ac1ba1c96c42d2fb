// CCheckVerThread: the silent update check at start-up. Created and started by the main
// window (its Qt parent) on the GUI thread; run() checks on the thread's own worker and
// emits sigUpdated only when a newer version exists (every other outcome is silent).
// Nothing terminates it: Stop() cuts the library's network wait short and waits for the
// end, and the destructor does the same, so deleting the thread (or its parent) is safe at
// any moment, also while the check still waits on the network.
#pragma once

#include <QString>
#include <QThread>
#include <QWidget>

#include <atomic>

class CAutoUpdateInit;

class CCheckVerThread : public QThread {
    Q_OBJECT
public:
    explicit CCheckVerThread(QWidget* parent);
    ~CCheckVerThread() override;

    // Asks a running check to end without reporting and waits for it up to timeoutMs
    // (by default the configured network time-out); true when the thread is no longer running.
    bool Stop(unsigned long timeoutMs);
    bool Stop();

signals:
    // Current version, newest version, download link.
    void sigUpdated(QString current, QString newest, QString link);

protected:
    void run() override;

private:
    CAutoUpdateInit* m_check = nullptr;
    std::atomic<bool> m_stop{false};
};
