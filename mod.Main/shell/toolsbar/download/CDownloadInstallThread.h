// CDownloadInstallThread: runs the downloader program for each queued companion tool in
// turn. Created by the main window on the first install (no Qt parent; the window deletes
// it); run() works on the thread's own worker, which has no event loop, reads the window's
// tool queue only through PopToolQueue and never touches widgets. Results come back to the
// window as the downloader's messages (through the channel) or as sigToolAbandoned.
//
// Decided here:
//  - the downloader is "../VkDownloader/KDownloaderNoUI" of the program folder, started with
//    an argument list (the parameter text as one argument), in its own folder, its output
//    discarded; a parameter value holding "|||" or a line break is refused (nothing starts);
//  - "a downloader runs" is read from /proc (ProcessScan): the one started here while it
//    has not ended, or any other process of that program;
//  - the queue never sticks: when the downloader of the tool at the head could not be
//    started, or ended and the tool is still queued after the grace time (its final
//    message never came), or the tool has no catalogue entry, sigToolAbandoned(id, reason)
//    asks the window to drop it and show it as failed; the thread then waits until the
//    window has dropped it and goes on with the next;
//  - the downloader whose messages the window accepts is the one started here, from the
//    moment it is started until the thread moves on to the next tool;
//  - Stop() ends the thread cooperatively (a flag checked between waits of at most 50 ms);
//    a downloader still running is asked to end (SIGTERM, then SIGKILL after 3 s).
#pragma once

#include <QMutex>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <memory>

class CMainWin;

class CDownloadInstallThread : public QThread {
    Q_OBJECT
public:
    explicit CDownloadInstallThread(CMainWin* owner);
    ~CDownloadInstallThread() override;

    // The tool being processed, -1 for none (read from any thread).
    int ProcessingId() const { return m_processing.load(); }
    // Whether pid is the downloader this thread started for the current tool.
    bool IsCurrentDownloader(qint64 pid) const;
    // Asks the thread to end and waits up to timeoutMs; from then on it no longer reads the
    // window. True when it has ended.
    bool Stop(unsigned long timeoutMs = 10000);

    // The downloader program of this program tree.
    static QString DownloaderPath();

    // Test seam: the wait between two passes (1000 ms) and the time a tool whose downloader
    // has ended may stay queued before it is dropped (2000 ms); 0 or less restores each.
    static void SetTimingForTests(int passMs, int graceMs);

signals:
    // The tool could not be (or was not) installed and its final message will never come.
    void sigToolAbandoned(int id, int reason);

public slots:
    void slotProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void slotProcessStateChanged(QProcess::ProcessState state);

protected:
    void run() override;

private:
    int PopQueue();
    // Starts the downloader for the tool; 0 when it runs, else the reason it does not.
    int StartDownloader(int id, std::unique_ptr<QProcess>& process);
    // Waits one pass (or until stopped), reaping the downloader when it ends.
    void Pause(QProcess* process);
    void SetCurrentPid(qint64 pid);
    static void EndProcess(QProcess* process);

    mutable QMutex m_ownerLock;
    CMainWin* m_owner;
    mutable QMutex m_pidLock;
    qint64 m_pid = 0;
    std::atomic<int> m_processing{-1};
    std::atomic<bool> m_stop{false};
};
