/*
 * Holds the models and items an operation is built from, and decides whether a later operation
 * works on the partition this one affected.
 */
#include "CPanelPendingOperation.h"

#include "ItemFacts.h"

namespace panelhost {

CPanelPendingOperation::CPanelPendingOperation(int code, IManager* source, IManager* target, IManagerItem* targetItem,
                                               IManagerItem* affectedItem)
    : m_code(code), m_source(source), m_target(target), m_targetItem(targetItem), m_affectedItem(affectedItem) {}

bool CPanelPendingOperation::WorksOnMyPartition(IPendingOperation* next) {
    if (!next) return false;
    IManagerItem* mine = m_affectedItem;
    IManagerItem* theirs = next->GetTargetItem();
    if (!mine || !theirs) return false;
    if (mine == theirs) return true;
    // Items that are different objects can still describe one partition, so place decides: disk
    // number, start and length must all be equal, and a changed length counts as another
    // partition.
    auto* a = Facet<IPartitionEntry>(mine);
    auto* b = Facet<IPartitionEntry>(theirs);
    return a && b && DiskNumberOf(mine) == DiskNumberOf(theirs) && a->GetStartSector() == b->GetStartSector() &&
           a->GetSectorCount() == b->GetSectorCount();
}

void CPanelPendingOperation::SetText(const std::string& name, const std::string& description) {
    m_name = name;
    m_description = description;
}

}  // namespace panelhost
