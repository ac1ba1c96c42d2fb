// What a migrated system's boot repair reads on the source disk (the boot store of its system
// partition, the installed Windows' SYSTEM hive), checked before anything is written: a file
// that is missing, damaged, a link or too large to read stops the migration in words.
#pragma once

#include <string>

#include "CopyJob.h"

namespace copyengine {

// Why the boot repair of the partitions in `moved` (old offsets on disk `sourceDisk`) could not
// be carried out, naming the partition and the file: "Partition at sector 8192 of disk 0 holds a
// damaged C:\Windows\System32\config\SYSTEM (no registry hive), ..."; empty when it can.
std::string UnusableBootFile(int sourceDisk, const BootRepair& boot);

}  // namespace copyengine
