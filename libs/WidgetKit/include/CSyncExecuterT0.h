// CSyncExecuterT0: the executer bound to a member function without arguments of a worker
// object; its result (unsigned 32 or 64 bits) is widened to 64 bits. CSyncExecuterT3: the
// same with three arguments handed to the member.
#pragma once

#include <type_traits>

#include "CBaseSyncExecuter.h"

// Stores the object and member pointer and calls them in run(). The object is not owned and must
// stay alive until run() has finished.
template <class TParent, class TObject, class TMember>
class CSyncExecuterT0 : public CBaseSyncExecuter {
public:
    CSyncExecuterT0(CBPSyncObj* sync, const QString& text, TParent* parent, TObject* object, TMember member)
        : CBaseSyncExecuter(sync, text, nullptr, object), m_object(object), m_member(member) {
        // The base gets a null parent first; only a TParent derived from QWidget is passed on as
        // the wait parent. The other branch is discarded at compile time, so a non-widget parent
        // compiles too.
        if constexpr (std::is_base_of_v<QWidget, TParent>)
            setWaitParent(parent);
        else
            (void)parent;
    }
    // Must wait here, not only in a base destructor: run() reads members of this class, which are
    // gone by then.
    ~CSyncExecuterT0() override { wait(); }

protected:
    void run() override {
        // With a null object or member, setResult is not called.
        if (m_object && m_member) setResult(static_cast<quint64>((m_object->*m_member)()));
    }

private:
    TObject* m_object;
    TMember m_member;
};

// Keeps its own copies of the three arguments, since run() uses them after the constructor
// returns. For a pointer argument only the pointer is copied.
template <class TParent, class TObject, class TMember, class A1, class A2, class A3>
class CSyncExecuterT3 : public CBaseSyncExecuter {
public:
    CSyncExecuterT3(CBPSyncObj* sync, const QString& text, TParent* parent, TObject* object, TMember member, A1 a1,
                    A2 a2, A3 a3)
        : CBaseSyncExecuter(sync, text, nullptr, object),
          m_object(object),
          m_member(member),
          m_a1(a1),
          m_a2(a2),
          m_a3(a3) {
        if constexpr (std::is_base_of_v<QWidget, TParent>)
            setWaitParent(parent);
        else
            (void)parent;
    }
    ~CSyncExecuterT3() override { wait(); }

protected:
    void run() override {
        if (m_object && m_member) setResult(static_cast<quint64>((m_object->*m_member)(m_a1, m_a2, m_a3)));
    }

private:
    TObject* m_object;
    TMember m_member;
    A1 m_a1;
    A2 m_a2;
    A3 m_a3;
};
