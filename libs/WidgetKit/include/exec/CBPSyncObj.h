// CBPSyncObj: a wait display that an executer can use in place of its own wait window
// (the start-up splash is one). The executer sets the text, calls run() before the job
// starts and exit() after it has ended; the executer itself keeps the events flowing.
#pragma once

#include <QString>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPSyncObj {
public:
    virtual ~CBPSyncObj();
    // Shows the wait display (default: nothing).
    virtual void run();
    // Takes the wait display down (default: nothing).
    virtual void exit();
    virtual void setText(const QString& text);
    virtual QString text() const;

private:
    QString m_text;
};
