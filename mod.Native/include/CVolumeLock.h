// CVolumeLock: one partition's volume held locked by the conversion while it dismounts it.
// Locking and unlocking run on a short-lived worker thread; the calling thread waits for it,
// every 100 ms serving its event loop and moving the progress on through a CCallBackOperate
// built from the caller's callback, so that a caller on a window thread keeps its windows
// alive. Lock opens the volume through the model's volume manager (read/write, then once
// more with mode 10) and takes the volume lock on that handle; Unlock gives both back.
// One object per volume, used from one thread.
#pragma once

#include "DiskStyleConversion.h"
#include "ProgressPump.h"

struct IManagerItem;

class DW_NATIVE_EXPORT CVolumeLock {
public:
    explicit CVolumeLock(IManagerItem* partition) : m_partition(partition) {}
    ~CVolumeLock() { Close(); }
    CVolumeLock(const CVolumeLock&) = delete;
    CVolumeLock& operator=(const CVolumeLock&) = delete;

    // True when the volume was opened and locked.
    bool Lock(OC_CALLBACK callback, void* context);
    // True when the handle is given back (also when there was none).
    bool Unlock(OC_CALLBACK callback, void* context);
    // FSCTL_DISMOUNT_VOLUME on the held handle; false without one.
    bool Dismount();
    // Closes the handle without unlocking first (closing ends the lock) and forgets it.
    void Close();
    bool IsLocked() const { return m_handle != reinterpret_cast<void*>(-1); }

private:
    void LockThreadProc();
    void UnlockThreadProc();
    // Runs the step on a worker and waits for it, pumping every 100 ms.
    void RunPumped(void (CVolumeLock::*step)(), OC_CALLBACK callback, void* context);

    IManagerItem* m_partition;
    void* m_handle = reinterpret_cast<void*>(-1);
};
