// Base of this library's pending operations: the operation code, the two models it was
// built between (one reference held on each), the item it works on (in the source model)
// and the item it produces or changes (in the target model), the extra parts the
// operation manager reads, and the framework defaults of the rest.
#pragma once

#include <string>

#include "DeviceItems.h"
#include "PendingOperation.h"
#include "PendingOperationParts.h"

namespace panelhost {

class CPanelPendingOperation : public CMomObjectImpl<IPendingOperation>, public IPendingOperationParts {
public:
    using Interfaces = MomInterfaces<IPendingOperation, IPendingOperationParts>;

    CPanelPendingOperation(int code, IManager* source, IManager* target, IManagerItem* targetItem,
                           IManagerItem* affectedItem);
    virtual ~CPanelPendingOperation() = default;

    // IPendingOperation
    const char* GetName() override { return m_name.c_str(); }
    const char* GetDescription() override { return m_description.c_str(); }
    bool NeedsNativeMode() override { return false; }
    intptr_t QueryValue(intptr_t) override { return 0; }
    int GetOperationCode() override { return m_code; }
    IManager* GetSourceModel() override { return m_source.Get(); }
    IManager* GetTargetModel() override { return m_target.Get(); }
    IManagerItem* GetTargetItem() override { return m_targetItem; }
    IManagerItem* GetAffectedItem() override { return m_affectedItem; }

    // IPendingOperationParts: none of these parts unless a class says otherwise.
    IManagerItem* GetDestinationPartition() override { return nullptr; }
    IManagerItem* GetSourceDisk() override { return nullptr; }
    IManagerItem* GetDestinationDisk() override { return nullptr; }
    IManagerItem* GetDiskItem() override { return nullptr; }
    bool DeletesDynamicVolume() override { return false; }
    const LdmVolumeRecord* GetSavedRecord(int) override { return nullptr; }

protected:
    // Whether `next` works on the partition this operation produced (same disk and start).
    bool WorksOnMyPartition(IPendingOperation* next);
    void SetText(const std::string& name, const std::string& description);

    int m_code;
    std::string m_name;
    std::string m_description;
    CMomPtr<IManager> m_source;
    CMomPtr<IManager> m_target;
    IManagerItem* m_targetItem;
    IManagerItem* m_affectedItem;
};

}  // namespace panelhost
