// "30_CExplorePartitionController": a read-only browser of a partition's files (CExplorerDialog).
// Offered for an allocated partition of an online disk with a FAT, NTFS or ext file system that
// lies on the disk as the views show it (the files are read from the disk). Yields no
// operation; never writes.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"

namespace panelhost {

class CExplorePartitionController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CExplorePartitionController)
public:
    static const char* MomClassName() { return "CExplorePartitionController"; }
    CExplorePartitionController() : COperationControllerBase("30_CExplorePartitionController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
