// Pending operations: one queued change to the disks (IPendingOperation), the operation
// kind that builds it on a model copy (IOperation), and the queue (IOperationManager).
#pragma once

#include <cstddef>
#include <cstdint>

#include "MomObject.h"

struct IManager;
struct IManagerItem;

// Progress record passed to the progress callback and to every Execute.
struct MomProgressRecord {
    int32_t stage = 0;
    int32_t reserved0 = 0;
    int64_t value = 0;
    int32_t marker = -1;
    int32_t reserved1 = 0;
};
static_assert(sizeof(MomProgressRecord) == 24 && offsetof(MomProgressRecord, value) == 8 &&
                  offsetof(MomProgressRecord, marker) == 16,
              "progress record layout");

using MomProgressCallback = int (*)(MomProgressRecord* record, void* context);

// Stages the manager reports.
enum : int32_t {
    kStageTaskStart = 0,
    kStageTotal = 10,
    kStageFinished = 11,
    kStageTaskDone = 14,
    kStageOperation = 15,
    // Reported by an operation while it runs: value = permille of its own work done.
    kStageTaskProgress = 16,
    // Reported by the apply after a run whose every operation succeeded when the disks read back
    // differ from the layout the queue predicted for a disk it wrote (value unused).
    kStageLayoutDiffers = 17,
    kStageRetryQuery = 18,
};

// Result codes of Execute and ExecuteOperations.
enum : int {
    kOpSuccess = 0,
    kOpCancelled = 1223,
    kOpAskRetry = 0x10003,
    kOpRetry = 0x1002F,
    kOpDeferredAlias = 0x10007,
    kOpDeferred = 0x10030,
};

// Operation codes.
enum : int {
    kOpCodeCreate = 4097,
    kOpCodeFormat = 4098,
    kOpCodeMoveResize = 4100,
    kOpCodeDelete = 4102,
    kOpCodeLabel = 4103,
    kOpCodeDriveLetter = 4104,
    kOpCodeClonePartition = 4106,
    kOpCodeCloneDisk = 4107,
    kOpCodeCloneVolume = 4112,
    kOpCodeRecoverSingle = 4118,
    kOpCodeRecover = 4119,
    kOpCodeMoveResizeDynamic = 4124,
    kOpCodeMigrateSystem = 4128,
    kOpCodeToGpt = 4129,
    kOpCodeToMbr = 4130,
    kOpCodeAlignDisk = 4131,
    kOpCodeCreateDynamic = 4132,
    kOpCodeCreateVolume = 4133,
    kOpCodeFormatVolume = 4134,
    kOpCodeDeleteVolume = 4135,
    kOpCodeSmartMoveResize = 4139,
    kOpCodeAllocateSpace = 4140,
    kOpCodeQuickPartition = 4141,
    kOpCodeAdjustLayout = 4143,
    kOpCodeNull = 4351,
};

struct MOM_EXPORT IPendingOperation : IObject {
    virtual int Execute(MomProgressCallback progress, void* user) = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual bool NeedsNativeMode() = 0;
    virtual intptr_t QueryValue(intptr_t arg) = 0;
    virtual int GetOperationCode() = 0;
    virtual IManager* GetSourceModel() = 0;
    virtual IManager* GetTargetModel() = 0;
    virtual IManagerItem* GetTargetItem() = 0;
    virtual void QueryStatus(int* out, intptr_t /*arg*/) {
        if (out) *out = 0;
    }
    // One operation doing both, or null when the two cannot merge.
    virtual IPendingOperation* MergeWith(IPendingOperation* /*last*/, IPendingOperation* /*next*/) { return nullptr; }
    virtual IManagerItem* GetAffectedItem() = 0;
    virtual bool IsComposition() { return false; }
    // Writes the partition's first sector back with its hidden-sectors field set to the
    // partition's position.
    virtual void UpdateBootSectorHiddenSectors(IManagerItem* partition);
    virtual void SetDeferred(bool) {}
    virtual bool ForbidsComposition() { return false; }
    virtual bool QueryOption(intptr_t) { return false; }
};

struct MOM_EXPORT IOperation : IObject {
    // Builds the operation applied to the copy; null when it cannot.
    virtual IPendingOperation* CreatePendingOperation(IManager* copy, IManager* current) = 0;
    virtual bool RequiresNativeMode() = 0;
};

struct MOM_EXPORT IOperationManager : IContainer {
    // GetCount: queued operations, null operations not counted.
    // CreateIterator: the queued operations, null operations skipped.
    virtual int AddPendingOperation(IOperation* creator, bool userStep) = 0;
    virtual int ExecuteOperations(MomProgressCallback progress, void* user) = 0;
    virtual bool IsExecuting() = 0;
    virtual void SetExecuting(bool executing) = 0;
    virtual bool UndoOperation() = 0;
    virtual bool RedoOperation() = 0;
    virtual int GetDoneCount() = 0;
    virtual bool DiscardAllOperations() = 0;
    virtual IManagerItem* GetFailedTarget() = 0;
    virtual bool RemoveOperation(IPendingOperation* operation) = 0;
    virtual bool NeedsNativeMode() = 0;

    int GetOperationCount() { return GetCount(); }
    IIterator* CreateOperationIterator() { return CreateIterator(); }
};
