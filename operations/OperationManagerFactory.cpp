/*
 * Creates the operation manager and returns it with one reference the caller owns, or null on
 * failure.
 */
#include "OperationManagerFactory.h"

#include "COperationManager.h"
#include "MomEvent.h"
#include "MomNew"

IOperationManager* CreateOperationManager() {
    auto factory = MakeMomFactory<CMomEventObject<COperationManager>>();
    IOperationManager* manager = MomNewObject(factory);
    if (manager) manager->AddRef();
    return manager;
}
