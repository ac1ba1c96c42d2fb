// The "EFIBoot" module's interfaces: firmware boot entries for an EFI system partition,
// requested as command blocks and applied by a commit. Entries are recorded as firmware
// variables (Boot#### and BootOrder) in the platform's firmware folder.
#pragma once

#include <cstdint>

#include <Module.h>

// Commands of a UefiBootCommandBlock.
enum UefiBootCommand : uint32_t {
    kUefiBootDelete = 1,   // one descriptor: the entry to remove
    kUefiBootCreate = 3,   // one descriptor: the entry to add
    kUefiBootReplace = 4,  // two descriptors: old, then new
};

#pragma pack(push, 1)
// One EFI system partition: 40 bytes.
struct UefiBootEntryRecord {
    uint32_t kind;             // always 1
    uint8_t espGuid[16];       // the partition's GPT identifier (Windows byte order)
    uint32_t partitionNumber;  // its number on the disk
    uint64_t startSector;
    uint64_t sectorCount;
};
// A command and its descriptors (one for commands 1 and 3, two for command 4).
struct UefiBootCommandBlock {
    uint32_t command;
    UefiBootEntryRecord entries[2];
};
#pragma pack(pop)
static_assert(sizeof(UefiBootEntryRecord) == 40, "UefiBootEntryRecord");
static_assert(sizeof(UefiBootCommandBlock) == 84, "UefiBootCommandBlock");

// The boot-entry object: a command is submitted, then committed (or ended).
struct IUefiBootEntryManager : IObject {
    // 0 when the command block is accepted (kept until the commit).
    virtual int SubmitCommand(const void* commandBlock) = 0;
    virtual intptr_t BootReserved1(intptr_t) { return 0; }
    // Forgets the submitted command.
    virtual int EndCommand() = 0;
    virtual intptr_t BootReserved2(intptr_t) { return 0; }
    // Writes a submitted create command to the firmware; the arguments are (0, 1, 1): no
    // replacement of an identical entry's place, make the entry active, put it first.
    virtual int Commit(int keepPlace, int active, int first) = 0;
    // Applies a submitted replace command; 0 when an entry was rewritten.
    virtual int CommitReplace() = 0;
    // Applies a submitted delete command; 0 when an entry was removed.
    virtual int CommitDelete() = 0;
};

struct IEFIBootModule : IModule {
    // The module's boot-entry object (not reference counted by callers), or null.
    virtual void GetBootEntryManager(IUefiBootEntryManager** manager) = 0;
};
