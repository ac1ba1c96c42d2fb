// The UI-manager library: its export CreateObject (the root object that hands out the one
// CUIPublic instance and registers the operation controllers with the main module), the
// extra interface of the discard controller, and what the last apply did.
#pragma once

#include <QString>

#include "MomObject.h"
#include "PanelHostRoot.h"

#define PANELHOST_EXPORT __attribute__((visibility("default")))

struct IManagerItem;

extern "C" PANELHOST_EXPORT PanelHostRoot* CreateObject();

// The discard controller ("CDiscardAllChangesController") asked by name: true right after
// a discard that left a model needing no reload.
struct IDiscardChangesController : IObject {
    virtual bool IsReloadSkipped() = 0;
};

namespace PanelHost {
struct ApplyReport {
    bool ran = false;  // the apply controller ran the queue
    int result = 0;    // ExecuteOperations' result
    IManagerItem* failedTarget = nullptr;
    bool rebuilt = false;  // the model was rebuilt from the disks
    QString differences;   // where the rebuilt model differs from the predicted one
    QString failures;      // those of them at partitions the queue wrote: the apply failed
    QString reason;        // the failure in words, when there was one and it is known
};
// What the last run of the apply controller did.
PANELHOST_EXPORT ApplyReport LastApplyReport();
// The registry names of the controllers this build carries out (the rest answer
// IsApplicable false).
PANELHOST_EXPORT QStringList WorkingControllerNames();
}  // namespace PanelHost
