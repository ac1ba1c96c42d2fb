// The operations of the new-disk controller ("CNewDiskOperatinController") beyond those of
// every controller. The controller lives in the UI-manager library, so the hub asks it for
// this interface by name (InterfaceCast) instead of casting its type.
#pragma once

#include "MomObject.h"

namespace DevNotifyProc {
class CDevNotifyManager;
}

struct INewDiskOperController : IObject {
    // The device-change monitor, handed over before each start of the controller.
    virtual void SetDevNotifyManager(DevNotifyProc::CDevNotifyManager* monitor) = 0;
    // True lets the main window's device-change question appear while it is inactive.
    virtual bool IsGuideActive() = 0;
};
