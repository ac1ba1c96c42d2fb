// CSyncExecuterT0: the executer bound to a member function without arguments of a worker
// object; its result (unsigned 32 or 64 bits, or a signed long) is widened to 64 bits.
// CSyncExecuterT3 (its own header) does the same with three arguments.
#pragma once

#include <type_traits>

#include "CBaseSyncExecuter.h"

template <class TParent, class TObject, class TMember>
class CSyncExecuterT0 : public CBaseSyncExecuter {
public:
    CSyncExecuterT0(CBPSyncObj* sync, const QString& text, TParent* parent, TObject* object, TMember member)
        : CBaseSyncExecuter(sync, text, nullptr, object), m_object(object), m_member(member) {
        if constexpr (std::is_base_of_v<QWidget, TParent>)
            setWaitParent(parent);
        else
            (void)parent;
    }
    ~CSyncExecuterT0() override { wait(); }

protected:
    void run() override {
        if (m_object && m_member) setResult(static_cast<quint64>((m_object->*m_member)()));
    }

private:
    TObject* m_object;
    TMember m_member;
};

// Callers that include this header also get the three-argument form.
#include "CSyncExecuterT3.h"
