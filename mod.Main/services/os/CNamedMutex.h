// CNamedMutex: a mutex of the system, named or unnamed, locked without time limit;
// CNamedMutexLocker holds one locked for its lifetime. An unnamed instance guards data of
// this process only (the hub's switch-configuration lock).
#pragma once

#include <mutex>
#include <string>

#include "DwServicesExport.h"

class DWSERVICES_EXPORT CNamedMutex {
public:
    // A null or empty name makes an unnamed mutex (this process only).
    explicit CNamedMutex(const char* name = nullptr);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    void Lock();
    void Unlock();
    void Close();
    // Whether a mutex of this name existed before this one was created.
    bool AlreadyExisted() const { return m_alreadyExisted; }

private:
    std::recursive_mutex m_local;  // serialises the threads of this process
    void* m_handle = nullptr;      // the system object of a named mutex
    bool m_alreadyExisted = false;
};

class CNamedMutexLocker {
public:
    explicit CNamedMutexLocker(CNamedMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CNamedMutexLocker() { m_mutex.Unlock(); }
    CNamedMutexLocker(const CNamedMutexLocker&) = delete;
    CNamedMutexLocker& operator=(const CNamedMutexLocker&) = delete;

private:
    CNamedMutex& m_mutex;
};
