// An iterator over a fixed list of items, taken when the walk starts: items added or
// removed during the walk do not disturb it. It starts with no reference (the caller's
// smart pointer takes the first) and borrows the items.
#pragma once

#include <vector>

#include "MomObject.h"

namespace dm {

class CItemIterator : public IIterator {
public:
    using Interfaces = MomInterfaces<IIterator>;
    static const char* MomClassName() { return "CItemIterator"; }

    explicit CItemIterator(std::vector<IObject*> items) : m_items(std::move(items)) {}
    IObject* Next() override { return m_next < m_items.size() ? m_items[m_next++] : nullptr; }

private:
    std::vector<IObject*> m_items;
    size_t m_next = 0;
};

// A new iterator over the items (no reference taken yet).
inline IIterator* NewItemIterator(std::vector<IObject*> items) {
    return new CMomObject<CItemIterator>(std::move(items));
}

}  // namespace dm
