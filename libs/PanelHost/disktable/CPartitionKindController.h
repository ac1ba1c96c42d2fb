// "14_ConvertPrimary2LogicalController" (toLogical true) and
// "13_ConvertLogical2PrimaryController": turn a partition of a basic MBR disk logical or
// primary by changing the table alone (PartitionKindPlan says when the layout allows it).
// Offered for a primary (or logical) partition of an online, writable, basic MBR disk whose
// table is sound, that holds neither the boot manager nor the running system. Where the layout
// does not allow it, the window says why and its main button stays disabled. Yields a
// CPartitionKindPendingOperation (4120 or 4121) built on the model copy through the disk's
// IPartitionKindEditor.
#pragma once

#include <QCoreApplication>

#include "COperationControllerBase.h"
#include "PartitionKindPlan.h"

namespace panelhost {

class CPartitionKindController : public COperationControllerBase {
    Q_DECLARE_TR_FUNCTIONS(CPartitionKindController)
public:
    static const char* MomClassName() { return "CPartitionKindController"; }
    CPartitionKindController(std::string name, bool toLogical)
        : COperationControllerBase(std::move(name)), m_toLogical(toLogical) {}
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;

    // The plan for the partition on its disk as the model holds it.
    static KindPlan Plan(IManagerItem* partition, bool toLogical);
    // Why a plan cannot be carried out, for the window.
    static QString ReasonText(KindPlan::Refusal refusal);

private:
    bool m_toLogical;
};

}  // namespace panelhost
