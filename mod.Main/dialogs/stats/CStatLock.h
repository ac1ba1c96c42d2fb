// CStatLock: holds a statistics binding's lock for one call; a null lock does nothing.
#pragma once

#include <mutex>

class CStatLock {
public:
    explicit CStatLock(std::recursive_mutex* lock) : m_lock(lock) {
        if (m_lock) m_lock->lock();
    }
    ~CStatLock() {
        if (m_lock) m_lock->unlock();
    }
    CStatLock(const CStatLock&) = delete;
    CStatLock& operator=(const CStatLock&) = delete;

private:
    std::recursive_mutex* m_lock;
};
