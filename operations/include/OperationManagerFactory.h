// Creates the process's operation manager for the main module.
#pragma once

#include "PendingOperation.h"

#include "DwOperationsExport.h"

// A new operation manager with a reference count of 0, or null when creation failed.
DWOPS_EXPORT IOperationManager* CreateOperationManager();
