/*
 * Hands out the stored operations front to back, passing over empty slots too; nothing rewinds the
 * position, so a finished walk keeps returning null.
 */
#include "COperationManagerIterator.h"

COperationManagerIterator::COperationManagerIterator(std::vector<CMomPtr<IPendingOperation>> operations)
    : m_operations(std::move(operations)) {}

IObject* COperationManagerIterator::Next() {
    while (m_position < m_operations.size()) {
        IPendingOperation* op = m_operations[m_position++].Get();
        if (op && op->GetOperationCode() != kOpCodeNull) return op;
    }
    return nullptr;
}
