// The operation kind a controller's dialog yields: builds the pending operation on the
// model copy the operation manager hands it.
#pragma once

#include <functional>

#include "DeviceModel.h"
#include "PendingOperation.h"

namespace panelhost {

class COperationKind : public CMomObjectImpl<IOperation> {
public:
    using Interfaces = MomInterfaces<IOperation>;
    using Builder = std::function<IPendingOperation*(IManager* copy, IManager* current)>;
    static const char* MomClassName() { return "COperationKind"; }

    explicit COperationKind(Builder builder) : m_builder(std::move(builder)) {}
    virtual ~COperationKind() = default;

    IPendingOperation* CreatePendingOperation(IManager* copy, IManager* current) override {
        return copy && current && m_builder ? m_builder(copy, current) : nullptr;
    }
    bool RequiresNativeMode() override { return false; }

private:
    Builder m_builder;
};

// A new kind (count 0) around the builder.
inline IObject* MakeOperationKind(COperationKind::Builder builder) {
    return static_cast<IOperation*>(new CMomObject<COperationKind>(std::move(builder)));
}

}  // namespace panelhost
