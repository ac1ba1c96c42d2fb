// Firmware boot entries for an EFI system partition, requested from the "EFIBoot" module, and
// the look-ups that describe a disk's EFI system partition for such a request.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>

#include "SystemFileGenerator.h"

struct IManagerItem;
struct IUefiBootEntryManager;

// The module's boot-entry object, or null when the module or the object is missing.
DW_NATIVE_EXPORT IUefiBootEntryManager* GetEfiBootEntryManager();
// Command 3, then Commit(0, 1, 1); true when both answered 0.
DW_NATIVE_EXPORT bool CreateUefiBootEntry(const UefiBootEntryDescriptor& descriptor);
// Command 4 with both descriptors, then CommitReplace.
DW_NATIVE_EXPORT bool ReplaceUefiBootEntry(const UefiBootEntryDescriptor& oldEntry,
                                           const UefiBootEntryDescriptor& newEntry);
// Command 1, CommitDelete, EndCommand; true when the delete commit answered 0.
DW_NATIVE_EXPORT bool DeleteUefiBootEntry(const UefiBootEntryDescriptor& descriptor);
// {1, the partition's GPT identifier, its ordinal, start, length}; false without the facets.
DW_NATIVE_EXPORT bool BuildUefiBootEntryDescriptor(IManagerItem* partition, UefiBootEntryDescriptor* descriptor);
// The first EFI system partition of a GPT disk and its ordinal among the disk's partitions.
DW_NATIVE_EXPORT bool FindFirstEfiSystemPartition(IManagerItem* disk, IManagerItem** esp, uint32_t* ordinal);
// True for an EFI system partition, or a partition starting before its GPT disk's first one.
DW_NATIVE_EXPORT bool IsEspOrBeforeFirstEsp(IManagerItem* partition);
