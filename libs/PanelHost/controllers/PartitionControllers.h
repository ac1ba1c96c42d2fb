// The controllers whose operations this build carries out on disk images. Each asks its
// questions in a small dialog about the selected item and yields an operation kind that
// builds the pending operation on the model copy.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

#define DW_PARTITION_CONTROLLER(Class)                            \
    class Class : public COperationControllerBase {               \
    public:                                                       \
        static const char* MomClassName() { return #Class; }      \
        using COperationControllerBase::COperationControllerBase; \
        bool IsApplicable(IManagerItem* item) override;           \
        IObject* DoUI(QWidget* parent) override;                  \
    }

DW_PARTITION_CONTROLLER(CCreateController);
DW_PARTITION_CONTROLLER(CDeletePartitionController);
DW_PARTITION_CONTROLLER(CFormatPartitionController);
DW_PARTITION_CONTROLLER(CPartitionLabelController);
DW_PARTITION_CONTROLLER(CChangeLetterController);
DW_PARTITION_CONTROLLER(CSetActiveController);
DW_PARTITION_CONTROLLER(CWipePartitionController);
DW_PARTITION_CONTROLLER(CWipeDiskController);

// Hide (hide true) or unhide a partition.
class CHidePartitionController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CHidePartitionController"; }
    CHidePartitionController(std::string name, bool hide) : COperationControllerBase(std::move(name)), m_hide(hide) {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

private:
    bool m_hide;
};

}  // namespace panelhost
