// Creates the process's operation manager for the main module.
#pragma once

#include "DwOperationsExport.h"
#include "PendingOperation.h"

// A new operation manager, or null when creation failed. It carries one reference, held
// on behalf of the main module for the life of the process, so a caller that holds the
// manager for a while (CMomPtr) and lets go does not destroy it.
DWOPS_EXPORT IOperationManager* CreateOperationManager();
