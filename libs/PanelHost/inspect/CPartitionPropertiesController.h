// "31_CPartitionPropertiesController": a partition's properties window. Offered for every
// allocated partition; shows what the device model knows of it (its range in sectors and
// bytes, type code or GUID, identifiers, attributes, file system, cluster size, used space,
// label, letter) and yields no operation. Nothing is read from or written to the disk.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"
#include "CPropertiesDialog.h"

namespace panelhost {

class CPartitionPropertiesController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CPartitionPropertiesController)
public:
    static const char* MomClassName() { return "CPartitionPropertiesController"; }
    CPartitionPropertiesController() : COperationControllerBase("31_CPartitionPropertiesController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

    // The rows of the window for a partition item, in display order.
    static QVector<CPropertiesDialog::Property> Properties(IManagerItem* partition);
};

}  // namespace panelhost
