// "27_CDiskSurfaceTestController" (wholeDisk true) and "26_CPartSurfaceTestController": read
// every sector of a disk, or of a partition's range, and show which cannot be read. Offered for
// every online disk item (also one without a table or with a damaged one) and every allocated
// partition of an online disk; what the queue plans does not matter, the sectors are the
// disk's. Runs its window (CSurfaceTestDialog) and yields no operation; never writes.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"

namespace panelhost {

class CSurfaceTestController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CSurfaceTestController)
public:
    static const char* MomClassName() { return "CSurfaceTestController"; }
    CSurfaceTestController(std::string name, bool wholeDisk)
        : COperationControllerBase(std::move(name)), m_wholeDisk(wholeDisk) {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

private:
    bool m_wholeDisk;
};

}  // namespace panelhost
