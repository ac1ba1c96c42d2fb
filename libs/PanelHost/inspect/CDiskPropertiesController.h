// "32_CDiskPropertiesController": the disk's properties window. Offered for every disk item
// (also one without a table or with a damaged one); shows what the device model knows of the
// disk and yields no operation. Nothing is read from or written to the disk.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"
#include "CPropertiesDialog.h"

namespace panelhost {

class CDiskPropertiesController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CDiskPropertiesController)
public:
    static const char* MomClassName() { return "CDiskPropertiesController"; }
    CDiskPropertiesController() : COperationControllerBase("32_CDiskPropertiesController") {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

    // The rows of the window for a disk item, in display order.
    static QVector<CPropertiesDialog::Property> Properties(IManagerItem* disk);
};

}  // namespace panelhost
