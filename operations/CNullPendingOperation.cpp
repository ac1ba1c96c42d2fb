/*
 * Creates the do-nothing operation through a MOM factory for its class.
 */
#include "CNullPendingOperation.h"

#include "MomNew"

IPendingOperation* CreateNullPendingOperation() {
    auto factory = MakeMomFactory<CMomObject<CNullPendingOperation>>();
    return MomNewObject(factory);
}
