// One handle space for every Windows-style handle of the platform layer: disks, volumes, files
// and enumerations of the disk half, and objects of other halves (events, mutexes ...) that
// register here so that CloseHandle closes them too.
#pragma once

#include <functional>

#include "platform/WinTypes.h"

namespace platform {

// A new handle for an object owned elsewhere; CloseHandle runs close once and frees the handle.
DW_PLATFORM_EXPORT HANDLE RegisterForeignHandle(void* object, std::function<void()> close);
// The object of a handle registered above, or null (not registered, or another kind of handle).
DW_PLATFORM_EXPORT void* ForeignHandleObject(HANDLE handle);

}  // namespace platform
