// One entry of the operation queue: a pending operation and the device model as it was
// before it. The entry holds one reference on each; dropping the entry releases them.
#pragma once

#include "DeviceModel.h"
#include "PendingOperation.h"

struct COperationAndBackupDeviceManager {
    CMomPtr<IManager> backup;
    CMomPtr<IPendingOperation> operation;

    COperationAndBackupDeviceManager() = default;
    COperationAndBackupDeviceManager(IManager* model, IPendingOperation* op) : backup(model), operation(op) {}
};
