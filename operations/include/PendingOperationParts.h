// What the operation manager reads of the concrete pending-operation classes of the
// operation-controller library: their class names (the manager recognises them by name,
// never by a C++ type test across libraries) and the extra parts they expose through the
// interface IPendingOperationParts.
#pragma once

#include <cstring>

#include "LdmVolumeRecord.h"
#include "PendingOperation.h"

struct IManagerItem;

// Extra parts of a concrete pending operation; answers null or false where the class
// has no such part.
struct MOM_EXPORT IPendingOperationParts : IObject {
    // CCopyPartitionPendingOperation: the destination partition.
    virtual IManagerItem* GetDestinationPartition() = 0;
    // CCopyDiskPendingOperation: the source disk and the destination disk.
    virtual IManagerItem* GetSourceDisk() = 0;
    virtual IManagerItem* GetDestinationDisk() = 0;
    // CDiskRepartitionPendingOperation: the disk it repartitions.
    virtual IManagerItem* GetDiskItem() = 0;
    // CDeletePartitionPendingOperation: it deletes a dynamic volume.
    virtual bool DeletesDynamicVolume() = 0;
    // Dynamic-volume operations: saved record 0 is handed on when the operation is
    // redone, record 1 when it is undone; null when the operation has none.
    virtual const LdmVolumeRecord* GetSavedRecord(int index) = 0;
};

namespace PendingOperationClass {
constexpr const char* kCopyPartition = "CCopyPartitionPendingOperation";
constexpr const char* kCopyDisk = "CCopyDiskPendingOperation";
constexpr const char* kDiskRepartition = "CDiskRepartitionPendingOperation";
constexpr const char* kDeletePartition = "CDeletePartitionPendingOperation";
constexpr const char* kMoveResizeDynamic = "CMoveResizePendingOperationDynamic";
constexpr const char* kConvDM = "CConvDMPendingOperation";
constexpr const char* kRepairRaid5 = "RepairRaid5PendingOperation";
constexpr const char* kConvert2Dynamic = "Convert2DynamicPendingOperation";
constexpr const char* kCreateDynamic = "CCreatePendingOperationDynamic";
constexpr const char* kMergePartition = "CMergePartitionPendingOperation";
constexpr const char* kMoveResize = "CMoveResizePendingOperation";
constexpr const char* kPartitionLabel = "CPartitionLabelPendingOperation";
constexpr const char* kConvertPartition = "CConvertPartitionPendingOperation";
constexpr const char* kComposition = "CPendingOperationComposition";
constexpr const char* kNull = "CNullPendingOperation";
}  // namespace PendingOperationClass

// Whether the operation is an object of the named class.
inline bool IsPendingOperationOfClass(IPendingOperation* op, const char* className) {
    if (!op || !className) return false;
    const char* name = op->GetClassName();
    return name && std::strcmp(name, className) == 0;
}

// The extra parts of an operation, or null.
inline IPendingOperationParts* PendingOperationPartsOf(IPendingOperation* op) {
    return op ? InterfaceCast<IPendingOperationParts>(op) : nullptr;
}
