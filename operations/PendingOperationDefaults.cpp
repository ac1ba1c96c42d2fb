// Framework defaults of IPendingOperation.
#include "PendingOperation.h"

void IPendingOperation::UpdateBootSectorHiddenSectors(IManagerItem*) {}
