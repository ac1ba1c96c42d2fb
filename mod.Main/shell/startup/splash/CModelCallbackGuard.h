// CModelCallbackGuard: stands between the device-model module and the main window's two
// model callbacks. The module cannot forget a registered callback, so the start-up
// initialisation registers the guard's members once per process and attaches the window's
// callbacks to the guard; before the window is deleted the guard is detached, and from then
// on a model change reaches nobody. Attach and the callbacks may run on any thread; Detach
// waits (bounded) for a callback still running in the window.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

struct IManager;
struct IDeviceManagerModule;

class CModelCallbackGuard {
public:
    using Callback = std::function<bool(IManager*)>;

    static CModelCallbackGuard& Instance();

    // Registers OnSelect and then OnUpdate with the module (once per process).
    void RegisterWith(IDeviceManagerModule* module);
    // The window's callbacks from now on (either may be empty).
    void Attach(Callback select, Callback update);
    // No callback reaches the window after this returns (waits up to timeoutMs for one that
    // is running; a longer one is logged).
    void Detach(int timeoutMs = 5000);
    bool IsAttached();

    bool OnSelect(IManager* model);
    bool OnUpdate(IManager* model);

private:
    CModelCallbackGuard() = default;
    bool Call(Callback CModelCallbackGuard::*which, IManager* model);

    std::mutex m_lock;
    std::condition_variable m_idle;
    Callback m_select;
    Callback m_update;
    int m_running = 0;
    IDeviceManagerModule* m_registeredWith = nullptr;
};

// Before the main window is deleted: the device-change monitor forgets its callback and
// stops, and the device-model callbacks are detached. The main-window runner calls it after
// the event loop.
void ReleaseMainWindowCallbacks();
