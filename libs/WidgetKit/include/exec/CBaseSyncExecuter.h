// CBaseSyncExecuter: runs a job on its own thread (it is a QThread) while the calling GUI
// thread keeps serving events in a local loop behind a modal wait window, so that signals
// the job sends over Qt::BlockingQueuedConnection are delivered. execute() returns only
// after the job has returned, with the result the job stored. The wait window is the
// given CBPSyncObj or, without one, the executer's own window showing the text; it is
// shown through the modal seam (with a test answerer installed nothing is shown, but the
// events are still served until the job ends). After execute() the caller deletes the
// executer when isNeedDelete() is true (always, for these executers).
#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include "CBPSyncObj.h"
#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBaseSyncExecuter : public QThread {
    Q_OBJECT
public:
    // sync may be null; object is the worker the job runs on (kept, not owned).
    CBaseSyncExecuter(CBPSyncObj* sync, const QString& text, QObject* parent, void* object);
    ~CBaseSyncExecuter() override;

    // Runs the job (run()) on the thread behind the wait window; answers its result.
    quint64 execute();
    bool isNeedDelete() const { return true; }

    // The widget the executer's own wait window is centred on (may be null).
    void setWaitParent(QWidget* parent) { m_waitParent = parent; }
    quint64 result() const { return m_result; }

protected:
    void setResult(quint64 value) { m_result = value; }
    void* workerObject() const { return m_object; }

private:
    CBPSyncObj* m_sync;
    QString m_text;
    void* m_object;
    QPointer<QWidget> m_waitParent;
    quint64 m_result = 0;
};
