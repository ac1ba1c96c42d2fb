// The pending-operation queue.
#pragma once

#include <vector>

#include "MomObject.h"
#include "PendingOperation.h"

class COperationManager : public IOperationManager {
public:
    using Interfaces = MomInterfaces<IOperationManager>;
    static const char* MomClassName() { return "COperationManager"; }
    virtual ~COperationManager() = default;

    int GetCount() override { return 0; }
    IIterator* CreateIterator() override { return nullptr; }
    int AddPendingOperation(IOperation*, bool) override { return -1; }
    int ExecuteOperations(MomProgressCallback, void*) override { return 0; }
    bool IsExecuting() override { return m_executing; }
    void SetExecuting(bool executing) override { m_executing = executing; }
    bool UndoOperation() override { return true; }
    bool RedoOperation() override { return true; }
    int GetDoneCount() override { return 0; }
    bool DiscardAllOperations() override { return true; }
    IManagerItem* GetFailedTarget() override { return nullptr; }
    bool RemoveOperation(IPendingOperation*) override { return false; }
    bool NeedsNativeMode() override { return false; }

    virtual void AddEventListener(const char*, IObject*) {}
    virtual IObject** GetEventListeners(const char*, int*) { return nullptr; }

private:
    bool m_executing = false;
};
