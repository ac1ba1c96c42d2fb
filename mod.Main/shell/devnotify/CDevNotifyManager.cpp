// The device-change monitor. Until the disk-table watcher is in place it never notifies.
#include "shell/devnotify/CDevNotifyManager.h"

namespace DevNotifyProc {

CDevNotifyManager::CDevNotifyManager() = default;
CDevNotifyManager::~CDevNotifyManager() = default;

CDevNotifyManager* CDevNotifyManager::GetInstance() {
    static CDevNotifyManager instance;
    return &instance;
}

void CDevNotifyManager::SetCallback(Callback callback, void* user) {
    m_callback = callback;
    m_user = user;
}

bool CDevNotifyManager::StartMonitor() { return false; }

void CDevNotifyManager::StopMonitor() {}

}  // namespace DevNotifyProc
