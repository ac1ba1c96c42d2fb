// MainLandUpdateThread: the region edition's refresh at start-up of "../res/mainland.ini"
// and of the follow-us image "../res/Varnok_WXCode.png" through the download library.
// StartMainLandUpdate (GUI thread, before the event loop) runs it and waits up to five
// seconds; it may go on in the background. Each download lands in a temporary file, is
// checked (the ini parses and names a [MainLand] "UpdateUrl" and an integer
// "WeChatResVersion"; the image is a readable PNG of at most 2048 x 2048) and only then
// replaces the old file by rename; anything refused leaves the old file and is logged.
// The image version advances only together with the image, so a failed image is fetched
// again at the next start. The thread stops cooperatively: StopMainLandUpdate (also run
// when the application object ends) cancels a waiting download and waits for the end.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>

class MainLandUpdateThread : public QThread {
    Q_OBJECT
public:
    explicit MainLandUpdateThread(QObject* parent);
    // Cancels a running download and makes the thread end at its next step.
    void RequestStop();

protected:
    void run() override;

private:
    bool Download(void* downloadFn, const QString& url, const QString& target, int64_t maxBytes);
    bool OpenHandle(void* initFn);
    void CloseHandle();
    void CancelLocked();  // m_handleLock held

    std::atomic<bool> m_stop{false};
    std::mutex m_handleLock;  // guards m_handle against a cancel from another thread
    uint64_t m_handle = 0;
};

// For the region edition (OEM tag beginning with "MainLand"): starts the thread and waits
// for it up to waitMs. Nothing for other editions.
void StartMainLandUpdate(unsigned long waitMs = 5000);
// Stops a thread StartMainLandUpdate left running: cancels its download and waits up to
// the configured network time-out; true when no thread is left running.
bool StopMainLandUpdate();
