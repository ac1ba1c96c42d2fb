// The one queue of pending disk operations. Every queued operation is built on a fresh
// copy of the current device model and that copy becomes current, so the views show the
// disks as they will be once the queue has run. Entries are undone and redone by user
// step, merged or composed with the last queued one where their codes allow, discarded,
// and run one after another with a progress callback.
//
// The lists are guarded by one mutex: operations may be queued, undone or counted from
// the GUI thread while the queue runs on a worker thread. The mutex is never held while
// an operation runs, while the progress callback is called, while a message is shown or
// while the device-model module tells its listeners about a new current model.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "COperationAndBackupDeviceManager.h"
#include "DeviceModel.h"
#include "DwOperationsExport.h"
#include "PendingOperation.h"

class DWOPS_EXPORT COperationManager : public CMomObjectImpl<IOperationManager> {
public:
    using Interfaces = MomInterfaces<IOperationManager>;
    static const char* MomClassName() { return "COperationManager"; }

    COperationManager();
    virtual ~COperationManager();

    // IContainer / IOperationManager, in interface order.
    int GetCount() override;
    IIterator* CreateIterator() override;
    int AddPendingOperation(IOperation* creator, bool userStep) override;
    int ExecuteOperations(MomProgressCallback progress, void* user) override;
    bool IsExecuting() override { return m_executing.load(); }
    void SetExecuting(bool executing) override { m_executing = executing; }
    bool UndoOperation() override;
    bool RedoOperation() override;
    int GetDoneCount() override;
    bool DiscardAllOperations() override;
    IManagerItem* GetFailedTarget() override;
    bool RemoveOperation(IPendingOperation* operation) override;
    bool NeedsNativeMode() override;

    // The queued operations matching the filter (0: all but code 4351; 1: queued as user
    // steps; 2: queued as parts of a larger step), appended in queue order; the list's
    // new size.
    int GetOperations(std::vector<IPendingOperation*>& out, int filter);
    bool CanRedo();
    void ClearRedo();
    int GetRedoCount();
    // The device model the disks hold now: the model kept before the oldest queued entry;
    // null when nothing is queued (the current model is then the disks' own). The pointer is
    // borrowed: it stays valid while that entry is queued.
    IManager* GetBaseModel();

    // Queries over the queue, newest entry first unless said otherwise.
    bool HasPendingDynamicDiskOperation();
    bool HasPendingSpecialOperation();
    bool HasPendingMergeOnPartition(IManagerItem* item);
    bool HasNonConvDMOperation();
    bool HasPendingSystemMoveResize();
    bool HasPendingSystemLayoutChange();
    bool HasPendingConvertPartition();
    bool HasPendingCopyDiskTo(IManagerItem* disk);
    bool HasPendingDynamicResize(IManagerItem* item);
    bool HasPendingSystemVolumeClone(IManagerItem* item, bool sameLetter);

    // The device-model module the manager works on; fetched by name ("DeviceManager")
    // on first use unless set. Tests set their own.
    void SetDeviceManagerModule(IDeviceManagerModule* module);

    // Item identity as the merge rules use it.
    static bool IsSameDisk(IManagerItem* a, IManagerItem* b);
    static bool IsSamePartition(IManagerItem* a, IManagerItem* b);

private:
    using Entry = COperationAndBackupDeviceManager;
    using Lock = std::unique_lock<std::recursive_mutex>;

    IDeviceManagerModule* Module();
    // Builds the operation on a copy of the current model; on success the copy is in
    // newModel and current. A refusal fills messageText (shown by the caller outside the lock).
    IPendingOperation* CreatePendingOperation(IOperation* creator, CMomPtr<IManager>& newModel,
                                              std::string& messageText);
    IPendingOperation* MergeOperations(IPendingOperation* last, IPendingOperation* next);
    IPendingOperation* ComposeOperations(IPendingOperation* last, IPendingOperation* next);
    IPendingOperation* ComposeCopy(IPendingOperation* last, IPendingOperation* next);
    // Records the model to make current; the device-model module is told once the lock is
    // left (its change callbacks may wait for the GUI thread), by a PublishOnExit declared
    // before the lock in each public operation that changes the current model.
    void MakeCurrent(IManager* model);
    void PublishCurrent();
    struct PublishOnExit {
        explicit PublishOnExit(COperationManager* manager) : m_manager(manager) {}
        ~PublishOnExit() { m_manager->PublishCurrent(); }
        COperationManager* m_manager;
    };

    bool HasQueuedVirtualDiskCopy();
    bool QueueHasOnlineOnlyOperation();
    bool QueueNeedsNativeMode();
    static bool CannotRunInNativeMode(IPendingOperation* op);
    bool SkipsRetryQuery(int code);

    bool HasStepFlag(IPendingOperation* op, bool* flag);
    void UpdateRepartitionMark(IPendingOperation* op, bool undo);
    void UndoSingleOperation(Entry entry, IManager* restore);
    void UndoComposition(IPendingOperation* composition);
    void ApplyLdmVolumeRecord(IPendingOperation* op, bool undo);
    // The dynamic-disk manager's volume takes the operation's saved record `index` (0 the record
    // the operation made, 1 the one from before it).
    void RedoLdmOperation(IPendingOperation* op, int index = 0);
    void RemoveAllDummyVolume();

    struct StepFlag {
        CMomPtr<IPendingOperation> hold;  // keeps the key's address from being reused
        bool userStep = true;
    };

    std::recursive_mutex m_mutex;
    std::deque<Entry> m_done;
    std::deque<Entry> m_redo;
    std::map<IPendingOperation*, StepFlag> m_stepFlags;
    CMomPtr<IDeviceManagerModule> m_module;
    bool m_moduleFetched = false;
    // The model this manager last made current, held so that it outlives the entries
    // that are dropped around it.
    CMomPtr<IManager> m_current;
    CMomPtr<IManager> m_publish;  // made current, not yet told to the module
    bool m_hasPublish = false;
    IManagerItem* m_failedTarget = nullptr;
    CMomPtr<IPendingOperation> m_failedOperation;  // keeps the failed target's model alive
    std::atomic<bool> m_executing{false};
};
