// "25_CCheckPartitionController": checks a partition's file system in the check window
// (CUIPublic::CheckFileSystems, over the "FileSystemCheck" module: read-only checks) and
// reports. When the check failed (now, or at an earlier check of the same partition, which its
// status bits remember and the check window then leaves out) it offers a repair, queued as a
// CRepairFileSystemPendingOperation that runs when the queue is applied; otherwise it yields
// nothing. Offered for an allocated partition of an online disk with a FAT or NTFS file system
// (those the check window takes) that lies on the disk as the views show it (no queued
// operation made or changed it: the check reads the disk).
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"

namespace panelhost {

class CCheckPartitionController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CCheckPartitionController)
public:
    static const char* MomClassName() { return "CCheckPartitionController"; }
    CCheckPartitionController() : COperationControllerBase("25_CCheckPartitionController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
