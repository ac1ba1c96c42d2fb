// The "FileSystemCheck" module's interface (FileSystemCheck.mo, asked for by name as
// "IFileSystemCheckModule"): checks the file system of a partition of the device model with the
// checker that fits it, read-only.
#pragma once

#include "Module.h"

struct IManager;
struct IManagerItem;

struct IFileSystemCheckModule : IModule {
    // Checks the file system of partition `item` of model `owner`: non-zero when the checker
    // passed it, 0 when it found errors or could not check it. The two reserved values are 0.
    // Blocks until the checker has ended; any thread.
    virtual int CheckFileSystem(IManager* owner, IManagerItem* item, int reserved1, int reserved2) = 0;
};
