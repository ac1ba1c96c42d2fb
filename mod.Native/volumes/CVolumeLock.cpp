/*
 * Takes, uses and gives up an exclusive lock on the volume of m_partition, with m_handle carrying
 * the lock between calls. Lock and Unlock run their blocking step on a worker thread through
 * RunPumped while the calling thread keeps messages moving. Dismount works only between a
 * successful Lock and the Unlock or Close that ends it.
 */
#include "CVolumeLock.h"

#include <chrono>
#include <future>

#include "DeviceItems.h"
#include "platform/WinDisk.h"

namespace {

IVolumeManager* VolumesOf(IManagerItem* partition) {
    IManager* model = partition ? partition->GetManager() : nullptr;
    return model ? model->GetVolumeManager() : nullptr;
}

bool Valid(void* handle) { return handle && handle != INVALID_HANDLE_VALUE; }

}  // namespace

void CVolumeLock::RunPumped(void (CVolumeLock::*step)(), OC_CALLBACK callback, void* context) {
    // The async policy forces a real thread: a deferred task would never become ready, and the
    // loop below would not end.
    std::future<void> worker = std::async(std::launch::async, [this, step] { (this->*step)(); });
    CCallBackOperate progress(callback, context);
    while (worker.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        progress.DoMessageLoop();
        progress.IncrementCurChildOperation(3);
    }
    // Rethrows what the step threw, and makes its write to m_handle visible to the caller's next
    // read.
    worker.get();
}

void CVolumeLock::LockThreadProc() {
    IVolumeManager* volumes = VolumesOf(m_partition);
    if (!volumes) return;
    void* handle = volumes->OpenVolume(m_partition, 2);
    if (!Valid(handle)) handle = volumes->OpenVolume(m_partition, 10);
    if (!Valid(handle)) return;
    DWORD returned = 0;
    if (!DeviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        volumes->CloseVolume(handle);
        return;
    }
    // Stored only once the lock is held, so a failed attempt leaves m_handle as it was.
    m_handle = handle;
}

void CVolumeLock::UnlockThreadProc() {
    IVolumeManager* volumes = VolumesOf(m_partition);
    DWORD returned = 0;
    DeviceIoControl(m_handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    if (volumes)
        volumes->CloseVolume(m_handle);
    else
        CloseHandle(m_handle);
    m_handle = reinterpret_cast<void*>(-1);
}

bool CVolumeLock::Lock(OC_CALLBACK callback, void* context) {
    if (IsLocked()) return true;
    RunPumped(&CVolumeLock::LockThreadProc, callback, context);
    return IsLocked();
}

bool CVolumeLock::Unlock(OC_CALLBACK callback, void* context) {
    if (IsLocked()) RunPumped(&CVolumeLock::UnlockThreadProc, callback, context);
    return !IsLocked();
}

bool CVolumeLock::Dismount() {
    if (!IsLocked()) return false;
    DWORD returned = 0;
    return DeviceIoControl(m_handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

void CVolumeLock::Close() {
    // Works on the calling thread and sends no unlock request: on Windows, closing the handle
    // releases the lock.
    if (!IsLocked()) return;
    if (IVolumeManager* volumes = VolumesOf(m_partition))
        volumes->CloseVolume(m_handle);
    else
        CloseHandle(m_handle);
    m_handle = reinterpret_cast<void*>(-1);
}
