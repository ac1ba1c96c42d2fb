// One partition's move and/or resize as the engine carries it out: where the partition is and
// where it goes (in sectors of its disk), the file system on it, and what becomes of its
// volume's entry in the disk's sidecar. Plain values, kept in the move journal.
#pragma once

#include <cstdint>

namespace panelhost::moveresize {

struct MoveResizeRequest {
    int diskNumber = -1;
    int fileSystem = 0;    // devmodel::FileSystemCode
    int64_t oldStart = 0;  // first sector now
    int64_t oldCount = 0;  // sectors now
    int64_t newStart = 0;  // first sector afterwards
    int64_t newCount = 0;  // sectors afterwards
    // The value the boot sector's hidden-sectors field takes afterwards (the start of a primary
    // partition, the distance to its boot record of a logical one); -1 leaves it alone.
    int64_t hiddenSectors = -1;

    bool Moves() const { return oldStart != newStart; }
    bool Shrinks() const { return newCount < oldCount; }
    bool Grows() const { return newCount > oldCount; }
};

}  // namespace panelhost::moveresize
