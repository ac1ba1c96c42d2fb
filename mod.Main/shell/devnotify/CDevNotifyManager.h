// DevNotifyProc::CDevNotifyManager: the process-wide device-change monitor. It accepts one
// notification per arming and passes it to the one registered callback on a worker thread
// of its own, with the monitor's mutex held. Stopping and starting the monitor re-arms it.
#pragma once

namespace DevNotifyProc {

class CDevNotifyManager {
public:
    // Runs on the monitor's worker thread with the monitor's mutex held; must not call the
    // monitor. The result is ignored.
    using Callback = bool (*)(int eventType, void* user);

    static CDevNotifyManager* GetInstance();

    void SetCallback(Callback callback, void* user);
    // True when this call started the worker thread.
    bool StartMonitor();
    void StopMonitor();

    virtual ~CDevNotifyManager();

private:
    CDevNotifyManager();

    Callback m_callback = nullptr;
    void* m_user = nullptr;
};

}  // namespace DevNotifyProc
