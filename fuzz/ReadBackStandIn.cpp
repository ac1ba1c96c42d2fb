// The fuzz build's stand-in for the put-back's read-back of a partition's file system. The
// fuzzed readers are those of the records beside a disk; the file-system readers (NTFS through
// libntfs-3g, FAT) are not built here, so a partition a fuzzed record writes back is taken as
// reading. What the put-back decides before it writes is the same as in the program.
#include "PartitionReadBack.h"

namespace readback {

bool ReadsAsItsFileSystem(int, uint64_t, uint64_t, std::string*) { return true; }

}  // namespace readback
