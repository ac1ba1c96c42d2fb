// Callable objects of the framework (namespace dnc): owning functors, member-function
// functors, argument binding and constructor functors. They serve as factories and as
// the callbacks handed to modules.
#pragma once

#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace dnc {

struct FunctorObjectBase {
    virtual bool IsSameType(const FunctorObjectBase* other) const = 0;
    virtual ~FunctorObjectBase() = default;
};

template <class Sig>
struct FunctorObject;

template <class R, class... Args>
struct FunctorObject<R(Args...)> : FunctorObjectBase {
    virtual R Invoke(Args... args) = 0;
    virtual FunctorObject* Clone() const = 0;
};

// An owning value around one heap callable object; copying clones it.
template <class Sig>
class Functor;

template <class R, class... Args>
class Functor<R(Args...)> {
public:
    using Object = FunctorObject<R(Args...)>;

    explicit Functor(Object* object) : m_object(object) {}
    Functor(const Functor& other) : m_object(other.m_object ? other.m_object->Clone() : nullptr) {}
    Functor(Functor&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    Functor& operator=(Functor other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Functor() { delete m_object; }

    R operator()(Args... args) const { return m_object->Invoke(std::forward<Args>(args)...); }
    bool IsSameType(const Functor& other) const {
        return m_object && other.m_object && m_object->IsSameType(other.m_object);
    }
    const Object* GetObject() const { return m_object; }

private:
    Object* m_object = nullptr;
};

template <class Sig>
class MemberFunction;

// Calls a member function of Owner on the object passed as the first argument.
template <class R, class Owner, class... Args>
class MemberFunction<R(Owner*, Args...)> : public FunctorObject<R(Owner*, Args...)> {
public:
    using Pointer = R (Owner::*)(Args...);
    explicit MemberFunction(Pointer member) : m_member(member) {}

    bool IsSameType(const FunctorObjectBase* other) const override {
        auto* same = dynamic_cast<const MemberFunction*>(other);
        if (!same) return false;
        // Compares the code address and the this-adjustment alike.
        return m_member == same->m_member;
    }
    R Invoke(Owner* object, Args... args) override { return (object->*m_member)(std::forward<Args>(args)...); }
    FunctorObject<R(Owner*, Args...)>* Clone() const override { return new MemberFunction(m_member); }

private:
    Pointer m_member;
};

template <class Outer, class Inner, size_t N>
class FunctorBindObject;

namespace detail {
template <class... Ts>
struct TypeList {};

template <size_t N, class List, class Head = TypeList<>>
struct SplitAt;
template <class... H, class T0, class... T>
struct SplitAt<0, TypeList<T0, T...>, TypeList<H...>> {
    using Bound = TypeList<H...>;
    using Rest = TypeList<T0, T...>;
};
template <class... H>
struct SplitAt<0, TypeList<>, TypeList<H...>> {
    using Bound = TypeList<H...>;
    using Rest = TypeList<>;
};
template <size_t N, class T0, class... T, class... H>
struct SplitAt<N, TypeList<T0, T...>, TypeList<H...>> : SplitAt<N - 1, TypeList<T...>, TypeList<H..., T0>> {};

// A bound value is held as the parameter type: pointers by value, references as references.
template <class P>
using Held = std::conditional_t<std::is_reference_v<P>, P, std::decay_t<P>>;
}  // namespace detail

// Holds an inner functor and the first N arguments of its calls.
template <class R, class... Rest, class... All, size_t N>
class FunctorBindObject<Functor<R(Rest...)>, Functor<R(All...)>, N> : public FunctorObject<R(Rest...)> {
    using Split = detail::SplitAt<N, detail::TypeList<All...>>;
    template <class L>
    struct Store;
    template <class... B>
    struct Store<detail::TypeList<B...>> {
        using type = std::tuple<detail::Held<B>...>;
    };
    using Values = typename Store<typename Split::Bound>::type;

public:
    template <class... V>
    explicit FunctorBindObject(const Functor<R(All...)>& inner, V&&... values)
        : m_inner(inner), m_values(std::forward<V>(values)...) {}

    bool IsSameType(const FunctorObjectBase* other) const override {
        auto* same = dynamic_cast<const FunctorBindObject*>(other);
        return same && m_inner.IsSameType(same->m_inner);
    }
    R Invoke(Rest... rest) override { return Call(std::make_index_sequence<N>{}, std::forward<Rest>(rest)...); }
    FunctorObject<R(Rest...)>* Clone() const override { return new FunctorBindObject(*this); }

private:
    template <size_t... I>
    R Call(std::index_sequence<I...>, Rest... rest) {
        return m_inner(std::get<I>(m_values)..., std::forward<Rest>(rest)...);
    }
    Functor<R(All...)> m_inner;
    Values m_values;
};

template <class Sig>
class ConstructFunction;

// Invoke returns new T(args...); the memory is given back if the constructor throws.
template <class T, class... Args>
class ConstructFunction<T*(Args...)> : public FunctorObject<T*(Args...)> {
public:
    bool IsSameType(const FunctorObjectBase* other) const override {
        return dynamic_cast<const ConstructFunction*>(other) != nullptr;
    }
    T* Invoke(Args... args) override { return new T(std::forward<Args>(args)...); }
    FunctorObject<T*(Args...)>* Clone() const override { return new ConstructFunction; }
};

template <class R, class... Rest, class... All, class... V>
Functor<R(Rest...)> BindWith(detail::TypeList<Rest...>, const Functor<R(All...)>& inner, V&&... values) {
    using Object = FunctorBindObject<Functor<R(Rest...)>, Functor<R(All...)>, sizeof...(V)>;
    return Functor<R(Rest...)>(new Object(inner, std::forward<V>(values)...));
}

// Binds the first arguments of a functor, giving a functor over the remaining ones.
template <class R, class... All, class... V>
auto Bind(const Functor<R(All...)>& inner, V&&... values) {
    constexpr size_t N = sizeof...(V);
    using Split = detail::SplitAt<N, detail::TypeList<All...>>;
    return BindWith<R>(typename Split::Rest{}, inner, std::forward<V>(values)...);
}

// A member function bound to its object: Functor<R(Args...)>.
template <class R, class Owner, class... Args>
Functor<R(Args...)> BindMember(R (Owner::*member)(Args...), Owner* object) {
    Functor<R(Owner*, Args...)> call(new MemberFunction<R(Owner*, Args...)>(member));
    return BindWith<R>(detail::TypeList<Args...>{}, call, object);
}

}  // namespace dnc
