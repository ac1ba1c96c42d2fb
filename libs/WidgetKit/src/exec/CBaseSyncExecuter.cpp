// CBaseSyncExecuter: the job on the thread, the GUI thread in a local event loop.
#include "CBaseSyncExecuter.h"

#include <QEventLoop>

#include <memory>

#include "CWaitWindow.h"
#include "ModalSeam.h"

CBaseSyncExecuter::CBaseSyncExecuter(CBPSyncObj* sync, const QString& text, QObject* parent, void* object)
    : QThread(parent), m_sync(sync), m_text(text), m_object(object) {}

CBaseSyncExecuter::~CBaseSyncExecuter() { wait(); }

quint64 CBaseSyncExecuter::execute() {
    QEventLoop loop;
    // Queued: the loop lives on this (GUI) thread; a quit posted before exec() starts is
    // delivered as soon as it does.
    connect(this, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    start();

    if (m_sync) {
        if (!m_text.isEmpty()) m_sync->setText(m_text);
        m_sync->run();
        if (!isFinished()) loop.exec();
        m_sync->exit();
    } else {
        std::unique_ptr<CWaitWindow> window(new CWaitWindow(m_waitParent.data(), m_text));
        bool served = false;
        WidgetKit::RunModal(
            window.get(), m_text,
            [&] {
                served = true;
                window->show();
                if (!isFinished()) loop.exec();
                window->hide();
                return 0;
            },
            WidgetKit::ModalKind::EndsItself);
        if (!served && !isFinished()) loop.exec();
    }
    wait();
    return m_result;
}
