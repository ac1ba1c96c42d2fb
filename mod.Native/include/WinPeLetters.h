// The Windows PE drive-letter restoration as the program's start-up calls it: in Windows PE
// only, before the user interface exists, the volumes get the drive letters the installed
// Windows knows them by (CDriveLetterRestorer).
#pragma once

#include <cstdint>

#include "DiskStyleConversion.h"

// Builds a restorer, loads the installed Windows' MountedDevices and remounts the volumes.
// The load's result (0, or 0xFFFF0001 / 0xFFFF0002 when no installed Windows or hive could be
// read); the volumes are remounted either way.
DW_NATIVE_EXPORT uint32_t RestoreWindowsPeDriveLetters();
