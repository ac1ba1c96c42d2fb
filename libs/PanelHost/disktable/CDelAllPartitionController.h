// "06_CDelAllPartitionController": deletes every partition of a disk, as one pending operation.
// Offered for an online, writable, basic MBR or GPT disk whose table is sound, that holds at
// least one partition and carries neither the boot manager nor the running system. The
// confirmation lists the partitions that go. Yields a CEmptyTablePendingOperation (4105)
// built on the model copy, where the disk keeps its style and identity (signature or GUID)
// and every partition, the extended container included, is gone; the volumes' drive letters
// are released when it runs.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"

namespace panelhost {

class CDelAllPartitionController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CDelAllPartitionController)
public:
    static const char* MomClassName() { return "CDelAllPartitionController"; }
    CDelAllPartitionController() : COperationControllerBase("06_CDelAllPartitionController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
