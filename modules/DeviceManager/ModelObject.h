// The framework entries of an item of the device model. An item belongs to its model: a
// reference taken on an item is a reference on the model, so an item held by a caller
// keeps its whole model alive, and items are destroyed only with their model.
#pragma once

#include <utility>

#include "DeviceModel.h"

namespace dm {

// T lists its interfaces in T::Interfaces, answers Model() and may narrow its answers in
// T::Answers(name) (an interface it lists but does not offer in its present state).
template <class T>
class CModelObject final : public T {
public:
    template <class... Args>
    explicit CModelObject(Args&&... args) : T(std::forward<Args>(args)...) {}

    IObject* GetInterface(const char* name) override {
        IObject* answer = MomQueryInterface<T>(this, name);
        if (answer && !T::Answers(mom_detail::StripQuery(name))) return nullptr;
        return answer;
    }
    uint32_t AddRefImpl() override { return static_cast<IObject*>(T::Model())->AddRefImpl(); }
    uint32_t ReleaseImpl() override { return static_cast<IObject*>(T::Model())->ReleaseImpl(); }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return T::MomClassName(); }
};

}  // namespace dm
