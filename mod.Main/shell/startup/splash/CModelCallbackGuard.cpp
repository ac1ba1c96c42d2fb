/*
 * Stands between the device module, which keeps the callbacks it was given, and the window's
 * handlers, which come and go. The module is registered with the guard's own members, and these
 * forward to whatever Attach has stored. Call counts the handlers in progress, and Detach clears
 * both handlers and waits for that count to reach zero.
 */
#include "shell/startup/splash/CModelCallbackGuard.h"

#include <chrono>

#include "Callbacks.h"
#include "LogWriter.h"
#include "shell/devnotify/CDevNotifyManager.h"

CModelCallbackGuard& CModelCallbackGuard::Instance() {
    static CModelCallbackGuard* guard = new CModelCallbackGuard;  // the module keeps its members
    return *guard;
}

void CModelCallbackGuard::RegisterWith(IDeviceManagerModule* module) {
    if (!module) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A repeated call with the same module adds no second pair of callbacks.
        if (m_registeredWith == module) return;
        m_registeredWith = module;
    }
    RegisterDeviceManagerChangeFunc(module, &CModelCallbackGuard::OnSelect, this);
    RegisterDeviceManagerChangeFunc(module, &CModelCallbackGuard::OnUpdate, this);
}

void CModelCallbackGuard::Attach(Callback select, Callback update) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_select = std::move(select);
    m_update = std::move(update);
}

void CModelCallbackGuard::Detach(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_select = nullptr;
    m_update = nullptr;
    // With the handlers cleared no new call is counted, so the number can only fall. The wait is
    // bounded because a running handler may itself be waiting for the UI thread.
    if (!m_idle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_running == 0; }))
        CLogWriter::Log("CModelCallbackGuard: a model callback still runs after %d ms", timeoutMs);
}

bool CModelCallbackGuard::IsAttached() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_select || m_update;
}

bool CModelCallbackGuard::OnSelect(IManager* model) { return Call(&CModelCallbackGuard::m_select, model); }

bool CModelCallbackGuard::OnUpdate(IManager* model) { return Call(&CModelCallbackGuard::m_update, model); }

bool CModelCallbackGuard::Call(Callback CModelCallbackGuard::*which, IManager* model) {
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        callback = this->*which;
        if (!callback) return false;
        // Raised in the same locked section as the copy; otherwise Detach could see zero just
        // before the handler starts.
        ++m_running;
    }
    // Called without the lock: the window may forward to the UI thread and wait for it.
    const bool result = callback(model);
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_running == 0) m_idle.notify_all();
    return result;
}

void ReleaseMainWindowCallbacks() {
    DevNotifyProc::CDevNotifyManager* monitor = DevNotifyProc::CDevNotifyManager::GetInstance();
    monitor->SetCallback(nullptr, nullptr);
    monitor->StopMonitor();
    CModelCallbackGuard::Instance().Detach();
}
