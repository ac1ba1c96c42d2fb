// Progress reports and the waiting caller's event pump.
#include "ProgressPump.h"

#include <QCoreApplication>
#include <QThread>

CCallBackOperate::CCallBackOperate(OC_CALLBACK callback, void* context) : m_callback(callback), m_context(context) {}

void CCallBackOperate::DoMessageLoop() {
    QCoreApplication* app = QCoreApplication::instance();
    // Handlers run inside processEvents and may call back into the code that is waiting. On
    // another thread only the report is sent.
    if (app && app->thread() == QThread::currentThread()) QCoreApplication::processEvents();
    Report(OC_TYPE_MESSAGE_LOOP);
}

void CCallBackOperate::IncrementCurChildOperation(uint32_t step) {
    uint32_t next = m_value + step;
    // The second test catches wrap-around: at 50, a step of 0xFFFFFFFF gives 49, which becomes
    // 100.
    m_value = (next > 100 || next < m_value) ? 100 : next;
    Report(OC_TYPE_PROGRESS);
}

void CCallBackOperate::SetCurChildOperationValue(uint32_t value) {
    m_value = value > 100 ? 100 : value;
    Report(OC_TYPE_PROGRESS);
}

void CCallBackOperate::Report(uint32_t type) {
    if (!m_callback) return;
    // Lives on the stack, so the callback must not keep the pointer.
    tagOC_PARAM param{type, m_value, 100, nullptr};
    m_callback(&param, m_context);
}
