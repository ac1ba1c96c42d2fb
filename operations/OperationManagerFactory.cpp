#include "OperationManagerFactory.h"

#include "COperationManager.h"
#include "MomEvent.h"
#include "MomNew"

IOperationManager* CreateOperationManager() {
    auto factory = MakeMomFactory<CMomEventObject<COperationManager>>();
    return MomNewObject(factory);
}
