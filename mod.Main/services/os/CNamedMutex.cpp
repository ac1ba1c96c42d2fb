// CNamedMutex: a recursive mutex serialises the threads of this process; a named
// instance also holds the system's named mutex (a lock file of the platform layer) so
// that other processes see it.
#include "CNamedMutex.h"

#include <platform/WinDisk.h>
#include <platform/WinSync.h>

CNamedMutex::CNamedMutex(const char* name) {
    if (name && *name) {
        SetLastError(ERROR_SUCCESS);
        m_handle = CreateMutexA(nullptr, FALSE, name);
        m_alreadyExisted = m_handle && GetLastError() == ERROR_ALREADY_EXISTS;
    }
}

CNamedMutex::~CNamedMutex() { Close(); }

void CNamedMutex::Lock() {
    m_local.lock();
    if (m_handle) WaitForSingleObject(m_handle, INFINITE);
}

void CNamedMutex::Unlock() {
    if (m_handle) ReleaseMutex(m_handle);
    m_local.unlock();
}

void CNamedMutex::Close() {
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}
