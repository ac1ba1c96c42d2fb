// Pending-operation classes the operation manager recognises by name whose work this
// build cannot carry out on a disk image (resizing, merging, dynamic disks,
// repartitioning). They keep their codes, parts and merge rules so
// that the queue treats them as it should; no controller of this build makes them, and
// running one fails with kFailNotSupported.
#pragma once

#include "CPanelPendingOperation.h"

namespace panelhost {

class CRecognisedPendingOperation : public CPanelPendingOperation {
public:
    using CPanelPendingOperation::CPanelPendingOperation;
    int Execute(MomProgressCallback progress, void* user) override;
    // Two operations of the same class on the same item become one from the first's
    // source model to the second's target model.
    IPendingOperation* MergeWith(IPendingOperation* last, IPendingOperation* next) override;
    IManagerItem* GetDestinationPartition() override { return m_destinationPartition; }
    IManagerItem* GetSourceDisk() override { return m_sourceDisk; }
    IManagerItem* GetDestinationDisk() override { return m_destinationDisk; }
    IManagerItem* GetDiskItem() override { return m_diskItem; }
    bool DeletesDynamicVolume() override { return false; }
    const LdmVolumeRecord* GetSavedRecord(int index) override;

    IManagerItem* m_destinationPartition = nullptr;
    IManagerItem* m_sourceDisk = nullptr;
    IManagerItem* m_destinationDisk = nullptr;
    IManagerItem* m_diskItem = nullptr;
    LdmVolumeRecord m_records[2]{};
    bool m_hasRecords = false;

protected:
    // A new operation of the same class spanning this one and `next`.
    virtual CRecognisedPendingOperation* MakeMerged(IManager* target, IManagerItem* affected) = 0;
};

#define DW_RECOGNISED_PENDING_OPERATION(Class, Code, Merges)                                         \
    class Class : public CRecognisedPendingOperation {                                               \
    public:                                                                                          \
        static const char* MomClassName() { return #Class; }                                         \
        Class(IManager* source, IManager* target, IManagerItem* item, IManagerItem* affected)        \
            : CRecognisedPendingOperation(Code, source, target, item, affected) {                    \
            SetText(#Class, #Class);                                                                 \
        }                                                                                            \
        static constexpr bool kMerges = Merges;                                                      \
                                                                                                     \
    protected:                                                                                       \
        CRecognisedPendingOperation* MakeMerged(IManager* target, IManagerItem* affected) override { \
            if (!kMerges) return nullptr;                                                            \
            return new CMomObject<Class>(m_source.Get(), target, m_targetItem, affected);            \
        }                                                                                            \
    }

DW_RECOGNISED_PENDING_OPERATION(CDiskRepartitionPendingOperation, kOpCodeQuickPartition, false);
DW_RECOGNISED_PENDING_OPERATION(CMoveResizePendingOperationDynamic, kOpCodeMoveResizeDynamic, true);
DW_RECOGNISED_PENDING_OPERATION(Convert2DynamicPendingOperation, 4126, false);
DW_RECOGNISED_PENDING_OPERATION(CCreatePendingOperationDynamic, kOpCodeCreateDynamic, false);
DW_RECOGNISED_PENDING_OPERATION(CMergePartitionPendingOperation, 4123, false);

}  // namespace panelhost
