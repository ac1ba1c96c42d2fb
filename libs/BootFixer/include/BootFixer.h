// The boot library: keeps the ARC partition indexes of boot.ini in line with the disks
// (BootIni_*), and guards the BCD store file of a partition while it is changed (Bcd_*).
#pragma once

#include <cstdint>
#include <vector>

#include "ArcAccess.h"

#if defined(BOOTFIXER_BUILD)
#define BOOTFIXER_EXPORT __attribute__((visibility("default")))
#else
#define BOOTFIXER_EXPORT
#endif

// One partition index of boot.ini that no longer names the partition it named: the disk
// number, the index written in boot.ini, and the index the partition has now.
struct BootIniChange {
    int32_t diskNumber;
    int32_t indexBefore;
    int32_t indexAfter;
};
static_assert(sizeof(BootIniChange) == 12, "three 32-bit integers");

// Reads boot.ini through the accessor and notes, for every ARC path of the form
// multi(..)disk(..)rdisk(N)partition(M), the start sector of the partition it names. A
// path already noted for the same unchanged file keeps its first start sector, so that a
// later call over a changed layout can tell that the index has moved. False when there is
// no accessor, no boot.ini path or the file cannot be read (nothing is noted then).
BOOTFIXER_EXPORT bool BootIni_Init(IArcAccess* access);
// The accessor for the next BootIni_IsUpdated, BootIni_UpdateFile, BootIni_GetErrorVector.
BOOTFIXER_EXPORT void BootIni_SetArcAccess(IArcAccess* access);
// True when some noted partition now has another index on its disk; builds the change list.
BOOTFIXER_EXPORT bool BootIni_IsUpdated();
// Rewrites boot.ini with the new indexes (the file is replaced as a whole, only the
// partition numbers change). True when the file was rewritten.
BOOTFIXER_EXPORT bool BootIni_UpdateFile();
// The change list of the last BootIni_IsUpdated, or null when it found no change.
BOOTFIXER_EXPORT const std::vector<BootIniChange>* BootIni_GetErrorVector();
// Forgets everything noted (tests and shutdown).
BOOTFIXER_EXPORT void BootIni_Reset();

// BCD store guard. The partition value is the drive letter of the partition.
// Starts a guard session; `context` is the caller's and may be null. True when the BCD
// side can be used (the host boots through a BCD store).
BOOTFIXER_EXPORT bool Bcd_Init(void* context);
// True when the running system boots through a BCD store (version 6 or later).
BOOTFIXER_EXPORT bool Bcd_IsVistaBoot();
// True when the system store is used as a plain file (not mounted in the registry view).
BOOTFIXER_EXPORT bool Bcd_IsUsingBcdFile();
// True when the partition holds a BCD store file (\Boot\BCD or \EFI\Microsoft\Boot\BCD).
BOOTFIXER_EXPORT bool Bcd_IsBcdPartition(int partition);
// Takes / drops an exclusive lock on the partition's BCD store file.
BOOTFIXER_EXPORT bool Bcd_LockBcdFile(int partition);
BOOTFIXER_EXPORT bool Bcd_UnlockBcdFile(int partition);
// Ends the session; every lock still held is dropped.
BOOTFIXER_EXPORT void Bcd_Uninit();
