// Entry points of the MBR/GPT disk-style conversion, as the UI services hub calls them.
// Each checks its preconditions, runs one CMbrGptConverter on the caller's thread and
// returns the converter's status: 0 = converted, 0x1001C = precondition not met, else the
// engine's error code (see CommonMbrGptConvertCodes.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A partition as a conversion leaves it: the preview of the new table.
struct DiskStylePlanPartition {
    int64_t start = 0;   // bytes
    int64_t length = 0;  // bytes, as the new table holds it (cut to the GPT's usable area)
    int fileSystem = 0;  // device-model code
    std::string label;
    char driveLetter = 0;
    bool hidden = false;
    bool system = false;  // holds the boot manager
    bool boot = false;    // holds Windows
    uint64_t usedSectors = 0;
    // To MBR: inside the extended partition, the type byte written (hidden form included), active.
    bool logical = false;
    uint8_t mbrType = 0;
    bool active = false;
    // To GPT: becomes the EFI system partition; formatted FAT32 for it (this Windows' system
    // partition, in formerFileSystem before), or made for it in free space (created). A formatted
    // one lets go only the BIOS boot files the UEFI ones replace (replaced) and copies of files that
    // stay on the Windows partition (copies), paths from its root as "\Boot\BCD"; everything
    // else (the root entries in copiedBack) is copied back onto it. One taken as it is keeps what it
    // holds but Windows' own boot files the UEFI ones are written over (replaced).
    bool efiSystem = false;
    bool formatted = false;
    bool created = false;
    int formerFileSystem = 0;
    std::vector<std::string> copiedBack;
    uint64_t copiedBackBytes = 0;
    uint32_t copiedBackFiles = 0;
    std::vector<std::string> replaced;
    uint64_t replacedBytes = 0;
    std::vector<std::string> copies;
    uint64_t copiesBytes = 0;
};

// A file or folder a dropped partition holds, named from its root ("Recovery", "EFI\\ubuntu"),
// with the bytes of its files (a folder's whole tree; at least that many when the tree was too
// deep or too large to count to its end).
struct DiskStylePlanDroppedEntry {
    std::string name;
    bool folder = false;
    uint64_t bytes = 0;
    bool bytesAtLeast = false;
};

// A partition a conversion leaves out of the new table (to MBR: the EFI system and the
// reserved partitions of the GPT).
struct DiskStylePlanDropped {
    int64_t start = 0;
    int64_t length = 0;
    int gptKind = 0;  // 1 EFI system, 2 reserved
    int fileSystem = 0;
    std::string label;
    uint64_t usedBytes = 0;
    bool holdsFiles = false;  // its volume holds files or folders
    // On a system disk, it holds Windows' boot files (below EFI\Microsoft and EFI\Boot, bootmgr,
    // below Boot, each told by its bytes), which the BIOS boot files written to the Windows
    // partition replace.
    bool holdsReplacedBootFiles = false;
    // What else it holds, lost with it: the largest first, at most kListed of them; the rest
    // counted in unlistedCount and unlistedBytes (a lower bound when unlistedAtLeast).
    static constexpr size_t kListed = 5;
    std::vector<DiskStylePlanDroppedEntry> lost;
    size_t unlistedCount = 0;
    uint64_t unlistedBytes = 0;
    bool unlistedAtLeast = false;
};

struct DiskStylePlan {
    bool toGpt = false;
    bool systemDisk = false;                         // boot files are made for the new style
    std::vector<DiskStylePlanPartition> partitions;  // by start
    std::vector<DiskStylePlanDropped> dropped;
};

// Plans the conversion of one basic disk as ConvertDiskStyle would run it, without writing,
// locking or opening the device: 0 with the plan, 0x1001C for a disk that is not a basic GPT
// or MBR disk or cannot be read, else the code the run would refuse with; the refusal's text
// then through GetLastConversionRefusalText. Works on any model's disk (a copy included).
DW_NATIVE_EXPORT DWORD PlanDiskStyleConversion(IManagerItem* disk, DiskStylePlan* plan);

// What refused the last conversion this thread started or planned through the calls above: which
// partition (or volume, or disk) broke which rule; empty when it was not refused. A disk the
// device model marks unsupported (a table it cannot trust) is refused with 0x1001D.
DW_NATIVE_EXPORT std::string GetLastConversionRefusalText();

// How long a conversion may poll for the system to catch up with a change it made (the disk
// accepting its refresh after re-creation, the new table's volumes back before letters are
// restored), in milliseconds. A step that finds its condition met goes on at once and never
// pauses; one that has to wait logs how long it waited. Tests set both to 0 (one look each).
struct ConversionWaits {
    unsigned settleBoundMs = 10000;        // the longest one step polls before it goes on regardless
    unsigned pollMs = 50;                  // between two looks, and between tries of a volume call that failed
    void (*pause)(unsigned ms) = nullptr;  // how a step pauses; null: the thread sleeps

    // No pause at all (tests, benchmarks of the engine alone).
    static ConversionWaits None() { return {0, 0, nullptr}; }
};
DW_NATIVE_EXPORT void SetConversionWaits(const ConversionWaits& waits);
DW_NATIVE_EXPORT ConversionWaits GetConversionWaits();

// Called by each drive-letter restoration with the device model freshly built after the
// new table was written, so that the boot library can note boot.ini's partitions on it
// (the hub installs one that hands a CArcAccess to BootIni_Init). Null: no call.
using ConversionModelHook = void (*)(IManager* model);
DW_NATIVE_EXPORT void SetConversionBootIniHook(ConversionModelHook hook);
DW_NATIVE_EXPORT ConversionModelHook GetConversionBootIniHook();
