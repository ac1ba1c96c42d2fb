// Entry points of the MBR/GPT disk-style conversion, as the UI services hub calls them.
// Each checks its preconditions, runs one CMbrGptConverter on the caller's thread and
// returns the converter's status: 0 = converted, 0x1001C = precondition not met, else the
// engine's error code (see CommonMbrGptConvertCodes.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

struct IManagerItem;
struct IManager;

#define DW_NATIVE_EXPORT __attribute__((visibility("default")))

// Converts one basic disk in place: a GPT disk (type 2) to MBR, an MBR disk (type 4) to
// GPT; any other disk type returns 0 without a change. 0x1001C when the disk is null, the
// Windows version cannot be read or is too old, the disk has no device path, the path
// cannot be opened for reading and writing, or the disk cannot be attached.
DW_NATIVE_EXPORT DWORD ConvertDiskStyle(IManagerItem* disk);

// The same, with a source disk whose identity (GPT disk identifier and MBR signature) the
// converted disk takes over; a null source also gives 0x1001C.
DW_NATIVE_EXPORT DWORD ConvertDiskStyleWithSource(IManagerItem* disk, IManagerItem* sourceDisk);

// What refused the last conversion this thread started through the two calls above: which
// partition (or volume, or disk) broke which rule; empty when it was not refused. A disk the
// device model marks unsupported (a table it cannot trust) is refused with 0x1001D.
DW_NATIVE_EXPORT std::string GetLastConversionRefusalText();

// The fixed waits of a conversion that give the system time to settle, in milliseconds.
// Tests set every wait to 0.
struct ConversionWaits {
    unsigned volumeReleaseMs = 2000;  // per released volume, before it is dismounted
    unsigned refreshMs = 1000;        // before each disk-property refresh after re-creation
    unsigned letterRestoreMs = 1000;  // before each of the drive-letter restorations
    unsigned bootFilesMs = 1000;      // after the UEFI boot files were prepared
    unsigned mountPointMs = 3000;     // before letters are restored through mount points
    unsigned retryMs = 1000;          // between tries of a volume call that may still fail

    // Every wait 0 (tests, benchmarks).
    static ConversionWaits None() { return {0, 0, 0, 0, 0, 0}; }
};
DW_NATIVE_EXPORT void SetConversionWaits(const ConversionWaits& waits);
DW_NATIVE_EXPORT ConversionWaits GetConversionWaits();

// Called by each drive-letter restoration with the device model freshly built after the
// new table was written, so that the boot library can note boot.ini's partitions on it
// (the hub installs one that hands a CArcAccess to BootIni_Init). Null: no call.
using ConversionModelHook = void (*)(IManager* model);
DW_NATIVE_EXPORT void SetConversionBootIniHook(ConversionModelHook hook);
DW_NATIVE_EXPORT ConversionModelHook GetConversionBootIniHook();
