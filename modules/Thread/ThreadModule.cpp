// The "Thread" module: hands out the process lock under which the main module is created.
#include <chrono>
#include <mutex>

#include "Module.h"

namespace {
// A lock with an optional time-out; a negative time-out waits without limit.
class CThreadLock : public IThreadLock {
public:
    using Interfaces = MomInterfaces<IThreadLock>;
    static const char* MomClassName() { return "CThreadLock"; }

    int Lock(int timeout) override {
        if (timeout < 0) {
            m_mutex.lock();
            return 0;
        }
        return m_mutex.try_lock_for(std::chrono::milliseconds(timeout)) ? 0 : -1;
    }
    int Unlock() override {
        m_mutex.unlock();
        return 0;
    }

private:
    std::timed_mutex m_mutex;
};

class CThreadBase : public IThreadBase {
public:
    using Interfaces = MomInterfaces<IThreadBase>;
    static const char* MomClassName() { return "CThreadBase"; }
    IThreadLock* GetLock() override { return &m_lock; }

private:
    CMomStackObject<CMomObject<CThreadLock>> m_lock;
};
}  // namespace

extern "C" MOM_EXPORT IObject* GetModule(void*) {
    static CMomStackObject<CMomObject<CThreadBase>> root;
    return &root;
}
