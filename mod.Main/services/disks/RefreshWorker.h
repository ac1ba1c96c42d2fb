// The worker objects of the device-model refresh: CUIBaseThread, the base of UI worker
// objects (a stop request flag), and CDeviceRefreshAsyncThread, whose Refresh rebuilds the
// device model on the executer's thread.
#pragma once

#include <atomic>

#include <QObject>

#include "DwServicesExport.h"

class DWSERVICES_EXPORT CUIBaseThread {
public:
    virtual ~CUIBaseThread();
    virtual bool IsStopRequested();
    virtual void RequestStop();

private:
    std::atomic<bool> m_stopRequested{false};
};

class DWSERVICES_EXPORT CDeviceRefreshAsyncThread : public QObject, public CUIBaseThread {
public:
    CDeviceRefreshAsyncThread() : QObject(nullptr) {}
    // Rebuilds the device model (ExcuteDeviceManagerCreate); always 0.
    unsigned Refresh();
};

// The rebuild run on the executer's thread: dummy volumes dropped, the operation manager
// marked as executing, a fresh model made by module "DeviceManager", boot.ini access
// initialised over it, the dynamic-disk manager touched. Always 0.
DWSERVICES_EXPORT unsigned ExcuteDeviceManagerCreate();
