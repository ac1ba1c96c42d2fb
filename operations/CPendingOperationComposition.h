// Two queued operations that belong together (a partition created or cloned and then
// deleted again) as one queue entry. A delegate speaks for the pair; without one given,
// the do-nothing operation does, so the pair has code 4351 and runs nothing, while undo
// can still split it back into its two parts. The composition holds one reference on
// each of its three operations.
#pragma once

#include "DwOperationsExport.h"
#include "PendingOperation.h"

class DWOPS_EXPORT CPendingOperationComposition : public CMomObjectImpl<IPendingOperation> {
public:
    using Interfaces = MomInterfaces<IPendingOperation>;
    static const char* MomClassName() { return "CPendingOperationComposition"; }

    // Without a delegate a null operation is made for it (null if that fails).
    CPendingOperationComposition(IPendingOperation* first, IPendingOperation* second,
                                 IPendingOperation* delegate = nullptr);
    virtual ~CPendingOperationComposition();

    int Execute(MomProgressCallback progress, void* user) override;
    const char* GetName() override;
    const char* GetDescription() override;
    bool NeedsNativeMode() override;
    intptr_t QueryValue(intptr_t arg) override;
    int GetOperationCode() override;
    IManager* GetSourceModel() override;
    IManager* GetTargetModel() override;
    IManagerItem* GetTargetItem() override;
    IManagerItem* GetAffectedItem() override;
    bool IsComposition() override { return true; }

    IPendingOperation* GetFirst() const { return m_first; }
    IPendingOperation* GetSecond() const { return m_second; }
    IPendingOperation* GetDelegate() const { return m_delegate; }

    // Gives up the references on the parts without releasing them: the caller takes
    // them over (undo hands the parts to queue entries of their own).
    void DetachParts();

    // The two clean-ups a holder may run instead of waiting for the composition to go; each
    // leaves it without parts. Models are not released one by one: every operation holds
    // references on its own models and gives them up when it goes, so releasing an operation
    // takes its models along (a release of a model besides would free it under its operation).
    // Releases the delegate and the second; hands the first back with the reference the
    // composition held on it, which the caller now owns.
    IPendingOperation* ReleaseAllButFirst();
    // Releases the first, the second and the delegate.
    void ReleaseAll();

private:
    IPendingOperation* m_first = nullptr;
    IPendingOperation* m_second = nullptr;
    IPendingOperation* m_delegate = nullptr;
};

// A new composition (count 0) of the two operations, or null when either is missing.
DWOPS_EXPORT IPendingOperation* CreatePendingOperationComposition(IPendingOperation* first, IPendingOperation* second);
// The same, only when the first operation's affected item is the second's target item:
// both disks with equal device names, or both partitions on disks of equal device names
// with equal start and sector count.
DWOPS_EXPORT IPendingOperation* CreateCompositionOfSameItem(IPendingOperation* first, IPendingOperation* second);
// The composition behind an operation, or null when it is none.
DWOPS_EXPORT CPendingOperationComposition* AsComposition(IPendingOperation* op);
