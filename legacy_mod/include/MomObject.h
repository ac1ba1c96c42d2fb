// The object framework's object model: IObject, interface names derived from types,
// reference-counting wrappers and the reference-holding pointer CMomPtr.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>

#define MOM_EXPORT __attribute__((visibility("default")))

// Root interface of every framework object. No data members and no virtual destructor:
// an object is destroyed only by its own counting wrapper.
struct MOM_EXPORT IObject {
    virtual IObject* GetInterface(const char* name) = 0;
    virtual uint32_t ReleaseImpl() = 0;
    virtual uint32_t AddRefImpl() = 0;
    virtual intptr_t Reserved(intptr_t arg) = 0;
    virtual const char* GetClassName() = 0;

    IObject* GetInterfaceEx(const char* name) const { return const_cast<IObject*>(this)->GetInterface(name); }
    unsigned long Release() const { return const_cast<IObject*>(this)->ReleaseImpl(); }
    unsigned long AddRef() const { return const_cast<IObject*>(this)->AddRefImpl(); }

    IObject() = default;
    IObject(const IObject&) {}
    IObject& operator=(const IObject&) { return *this; }

protected:
    ~IObject() = default;
};

// Sector access to a disk or partition. Callers treat any count other than the one
// asked for as a failure.
struct MOM_EXPORT IBlockDevice {
    virtual unsigned GetSectorSize() = 0;
    virtual unsigned ReadSectors(void* buffer, int64_t firstSector, unsigned count) = 0;
    virtual unsigned WriteSectors(const void* buffer, int64_t firstSector, unsigned count) = 0;
    // Five further entries that no code of the program implements or calls.
    virtual intptr_t BlockReserved1(intptr_t) { return 0; }
    virtual intptr_t BlockReserved2(intptr_t) { return 0; }
    virtual intptr_t BlockReserved3(intptr_t) { return 0; }
    virtual intptr_t BlockReserved4(intptr_t) { return 0; }
    virtual intptr_t BlockReserved5(intptr_t) { return 0; }

    IBlockDevice() = default;
    IBlockDevice(const IBlockDevice&) {}
    IBlockDevice& operator=(const IBlockDevice&) { return *this; }

protected:
    ~IBlockDevice() = default;
};

// A disk item's sector access: its IObject part answers queries, its IBlockDevice part
// reads and writes sectors.
struct MOM_EXPORT IStorageDevice : IObject, IBlockDevice {
    IStorageDevice() = default;
    IStorageDevice(const IStorageDevice& o) : IObject(o), IBlockDevice(o) {}
    IStorageDevice& operator=(const IStorageDevice& o) {
        IObject::operator=(o);
        IBlockDevice::operator=(o);
        return *this;
    }

protected:
    ~IStorageDevice() = default;
};

class MOM_EXPORT IPartitionDevice : public IBlockDevice {
public:
    IPartitionDevice() = default;
    IPartitionDevice(const IPartitionDevice& o) : IBlockDevice(o) {}
    IPartitionDevice& operator=(const IPartitionDevice& o) {
        IBlockDevice::operator=(o);
        return *this;
    }
    virtual ~IPartitionDevice() = default;
    virtual intptr_t PartitionReserved1(intptr_t) { return 0; }
    virtual intptr_t PartitionReserved2(intptr_t) { return 0; }
    virtual intptr_t PartitionReserved3(intptr_t) { return 0; }
    virtual intptr_t PartitionReserved4(intptr_t) { return 0; }
    virtual intptr_t PartitionReserved5(intptr_t) { return 0; }
};

struct IIterator : IObject {
    // The next element, or null at the end.
    virtual IObject* Next() = 0;
};

struct IContainer : IObject {
    virtual int GetCount() = 0;
    virtual IIterator* CreateIterator() = 0;
};

// Derives an interface name from a readable type name ("struct A::B" -> "A.B"). Returns
// the position where the last name component starts, 0 on failure or without "::"; the
// name's length goes to *length. A buffer too small gets no terminator and 0 is returned.
MOM_EXPORT unsigned InterfaceNameFromTypeName(const char* typeName, char* buffer, unsigned* length);

// The readable name of a type as "struct X::Y": the compiler's mangled name demangled.
MOM_EXPORT std::string MomReadableTypeName(const std::type_info& type);

// Name of interface T, derived once per type into its own 256-byte buffer.
template <class T>
const char* GetInterfaceName() {
    static char buffer[256];
    static const char* name = [] {
        unsigned capacity = sizeof(buffer);
        std::string readable = MomReadableTypeName(typeid(T));
        if (InterfaceNameFromTypeName(readable.c_str(), buffer, &capacity) == 0 && capacity == sizeof(buffer))
            buffer[0] = 0;  // a derivation that failed leaves no half name behind
        buffer[sizeof(buffer) - 1] = 0;
        return static_cast<const char*>(buffer);
    }();
    return name;
}

template <class T>
const char* InterfaceNameOf(T* /*selector*/ = nullptr) {
    return GetInterfaceName<T>();
}
template <>
inline const char* InterfaceNameOf<IObject>(IObject*) {
    return "1";
}

// Interface T of an object, or null. No reference is taken.
template <class T, class S>
T* InterfaceCast(S* object, const char* name = InterfaceNameOf<T>(nullptr)) {
    return static_cast<T*>(object->GetInterface(name));
}

// The list of interfaces a framework class declares, in the order queries compare them.
template <class... Is>
struct MomInterfaces {};

namespace mom_detail {
// True when the query text asks for the object itself ("1", "1abc", "*1").
inline const char* StripQuery(const char* name) {
    if (!name) return nullptr;
    if (*name == '*') ++name;
    return name;
}

template <class Self>
IObject* Query(Self*, const char*, MomInterfaces<>) {
    return nullptr;
}
template <class Self, class I, class... Rest>
IObject* Query(Self* self, const char* name, MomInterfaces<I, Rest...>) {
    if (std::strcmp(name, InterfaceNameOf<I>(nullptr)) == 0) return static_cast<I*>(self);
    return Query(self, name, MomInterfaces<Rest...>{});
}

template <class T, class = void>
struct ClassNameOf {
    static const char* Get() { return "CMomObjectImpl"; }
};
template <class T>
struct ClassNameOf<T, std::void_t<decltype(T::MomClassName())>> {
    static const char* Get() { return T::MomClassName(); }
};

// The object seen as IObject, through its first declared interface.
template <class Self, class I, class... Rest>
IObject* AsObject(Self* self, MomInterfaces<I, Rest...>) {
    return static_cast<I*>(self);
}
}  // namespace mom_detail

// Answers a query for a class T that lists its interfaces in T::Interfaces.
template <class T>
IObject* MomQueryInterface(T* self, const char* name) {
    name = mom_detail::StripQuery(name);
    if (!name) return nullptr;
    if (*name == '1') return mom_detail::AsObject(self, typename T::Interfaces{});
    return mom_detail::Query(self, name, typename T::Interfaces{});
}

// Empty marker base of every counted object.
struct __MomObjectFlag {};

// Gives interface I the two listener entries; CMomEventObject replaces them.
template <class I>
class CMomObjectImpl : public I {
public:
    virtual void AddEventListener(const char* /*event*/, IObject* /*listener*/) {}
    virtual IObject** GetEventListeners(const char* /*event*/, int* /*count*/) { return nullptr; }
    static const char* MomClassName() { return "CMomObjectImpl"; }
};

// The heap form of every framework class: a 32-bit count that starts at 0, destroyed
// when a release brings it to 0 or below.
template <class T>
class CMomObject : public T, public __MomObjectFlag {
public:
    template <class... Args>
    explicit CMomObject(Args&&... args) : T(std::forward<Args>(args)...) {}
    virtual ~CMomObject() = default;

    IObject* GetInterface(const char* name) override { return MomQueryInterface<T>(this, name); }
    uint32_t AddRefImpl() override { return static_cast<uint32_t>(++m_refs); }
    uint32_t ReleaseImpl() override {
        int32_t now = --m_refs;
        if (now <= 0) {
            delete this;
            return 0;
        }
        return static_cast<uint32_t>(now);
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return mom_detail::ClassNameOf<T>::Get(); }

    int32_t RefCount() const { return m_refs.load(); }

private:
    std::atomic<int32_t> m_refs{0};
};

// An object with static storage: reference calls change nothing.
template <class T>
class CMomStackObject : public T {
public:
    template <class... Args>
    explicit CMomStackObject(Args&&... args) : T(std::forward<Args>(args)...) {}
    uint32_t AddRefImpl() override { return 0; }
    uint32_t ReleaseImpl() override { return 0; }
};

// Holds one reference of an object seen as T, or nothing.
template <class T>
class CMomPtr {
public:
    CMomPtr() = default;
    CMomPtr(IObject* object) { Assign(object); }
    CMomPtr(const CMomPtr& other) { Assign(other.m_ptr); }
    CMomPtr(CMomPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ~CMomPtr() {
        if (m_ptr) m_ptr->ReleaseImpl();
    }
    CMomPtr& operator=(IObject* object) {
        Assign(object);
        return *this;
    }
    CMomPtr& operator=(const CMomPtr& other) {
        Assign(other.m_ptr);
        return *this;
    }
    CMomPtr& operator=(CMomPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old) old->ReleaseImpl();
        }
        return *this;
    }

    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // Stores the object seen as T with one reference of its own; an object without T
    // leaves the holder empty (and is destroyed if nobody else holds it). The new
    // reference is taken before the old one is dropped, so an object kept alive only
    // by the old one survives the assignment.
    T* Assign(IObject* object) {
        if (object == static_cast<IObject*>(m_ptr) && object) return m_ptr;
        T* fresh = nullptr;
        if (object) {
            fresh = static_cast<T*>(object->GetInterface(InterfaceNameOf<T>(nullptr)));
            object->AddRefImpl();
            if (!fresh) object->ReleaseImpl();
        }
        T* old = m_ptr;
        m_ptr = fresh;
        if (old) old->ReleaseImpl();
        return m_ptr;
    }

private:
    T* m_ptr = nullptr;
};

template <class T>
CMomPtr<T> MomPtrCast(IObject* object) {
    return CMomPtr<T>(object);
}
