// The do-nothing pending operation: its code 4351 marks a queue entry whose two parts
// cancel each other out; it runs nothing and reports success.
#pragma once

#include "DwOperationsExport.h"
#include "PendingOperation.h"

class DWOPS_EXPORT CNullPendingOperation : public CMomObjectImpl<IPendingOperation> {
public:
    using Interfaces = MomInterfaces<IPendingOperation>;
    static const char* MomClassName() { return "CNullPendingOperation"; }
    virtual ~CNullPendingOperation() = default;

    int Execute(MomProgressCallback, void*) override { return kOpSuccess; }
    const char* GetName() override { return "Null Pending Operation!"; }
    const char* GetDescription() override { return "Null Pending Operation!"; }
    bool NeedsNativeMode() override { return false; }
    intptr_t QueryValue(intptr_t) override { return 0; }
    int GetOperationCode() override { return kOpCodeNull; }
    IManager* GetSourceModel() override { return nullptr; }
    IManager* GetTargetModel() override { return nullptr; }
    IManagerItem* GetTargetItem() override { return nullptr; }
    IManagerItem* GetAffectedItem() override { return nullptr; }
    bool IsComposition() override { return false; }
};

// A new null operation (count 0), or null when creation failed.
DWOPS_EXPORT IPendingOperation* CreateNullPendingOperation();
