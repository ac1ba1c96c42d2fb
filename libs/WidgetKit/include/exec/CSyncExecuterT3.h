// CSyncExecuterT3: the executer bound to a member function of a worker object that takes three
// arguments (kept by value until the job runs); its result is widened to 64 bits like
// CSyncExecuterT0's (a negative long keeps its bits: cast the 64-bit result back to long).
#pragma once

#include <type_traits>

#include "CBaseSyncExecuter.h"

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
