// Creates the process's operation manager for the main module.
#pragma once

#include "PendingOperation.h"

#define DWOPS_EXPORT __attribute__((visibility("default")))

// A new operation manager with a reference count of 0, or null when creation failed.
DWOPS_EXPORT IOperationManager* CreateOperationManager();
