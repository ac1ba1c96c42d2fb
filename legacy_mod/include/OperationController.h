// An operation controller of the UI-manager library, registered by name with the main
// module: says whether its operation applies to an item and runs the operation's dialogs.
#pragma once

#include "MomObject.h"

class QWidget;
struct IManagerItem;

struct IOperationController : IObject {
    virtual intptr_t ControllerReserved(intptr_t) { return 0; }
    // The controller's name, also its registry key.
    virtual const char* GetName() = 0;
    // Whether the operation is offered for the item; a null item asks about the queue.
    virtual bool IsApplicable(IManagerItem* item) = 0;
    // Runs the dialogs modally; an object answering IOperation, or null when cancelled.
    virtual IObject* DoUI(QWidget* parent) = 0;
};
