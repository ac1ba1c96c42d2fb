// Walks the operations of the queue for outside readers, skipping entries of code 4351.
// It walks its own copy of the queue taken when it was made (holding a reference on each
// operation), so it stays valid when the queue changes meanwhile.
#pragma once

#include <vector>

#include "DwOperationsExport.h"
#include "PendingOperation.h"

class DWOPS_EXPORT COperationManagerIterator : public CMomObjectImpl<IIterator> {
public:
    using Interfaces = MomInterfaces<IIterator>;
    static const char* MomClassName() { return "COperationManagerIterator"; }

    explicit COperationManagerIterator(std::vector<CMomPtr<IPendingOperation>> operations);
    virtual ~COperationManagerIterator() = default;

    // The next operation (borrowed), or null at the end.
    IObject* Next() override;

private:
    std::vector<CMomPtr<IPendingOperation>> m_operations;
    size_t m_position = 0;
};
