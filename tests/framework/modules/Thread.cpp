// A "Thread" module whose lock counts its Lock and Unlock calls.
#include <atomic>
#include <mutex>

#include "Module.h"

namespace {
// Atomic because the exported getters read the counts without holding the mutex.
std::atomic<int> g_locks{0};
std::atomic<int> g_unlocks{0};

class CCountingLock : public IThreadLock {
public:
    using Interfaces = MomInterfaces<IThreadLock>;
    int Lock(int) override {
        m_mutex.lock();
        // Counted only once the mutex is held, and Unlock counts before releasing it, so g_locks
        // is g_unlocks + 1 while held and equal when free.
        ++g_locks;
        return 0;
    }
    int Unlock() override {
        ++g_unlocks;
        m_mutex.unlock();
        return 0;
    }

private:
    std::mutex m_mutex;
};

class CThreadBase : public IThreadBase {
public:
    using Interfaces = MomInterfaces<IThreadBase>;
    IThreadLock* GetLock() override { return &m_lock; }

private:
    CMomStackObject<CMomObject<CCountingLock>> m_lock;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    // Static, so the returned pointer outlives the call and every caller shares one root, hence
    // one mutex.
    static CMomStackObject<CMomObject<CThreadBase>> root;
    return &root;
}
extern "C" __attribute__((visibility("default"))) int TestThreadLockCount() { return g_locks; }
extern "C" __attribute__((visibility("default"))) int TestThreadUnlockCount() { return g_unlocks; }
