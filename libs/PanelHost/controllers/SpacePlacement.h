// Where a new partition (a created one, a clone's copy) can lie in a stretch of free space,
// by the rules the device model keeps when it adds one, so that Create and Clone are offered
// only where a partition can be placed and say why where none can.
#pragma once

#include <QString>
#include <cstdint>

struct IManagerItem;

namespace panelhost {

struct SpacePlace {
    int64_t first = 0;     // the new partition's first sector (a 1 MiB boundary)
    int64_t last = -1;     // the last sector it may reach
    bool logical = false;  // inside the extended partition: a logical partition with its boot record
    QString why;           // why nothing can be placed, when nothing can
    int64_t Sectors() const { return last >= first ? last - first + 1 : 0; }
};

// The place for a partition of at least 1 MiB in the free stretch `space`: from its first
// 1 MiB boundary; a logical partition one boundary on when its boot record would otherwise
// have no sector before it, and ending before the next logical partition's boot record; a
// primary one only while the MBR has a free entry; on a GPT disk only while the table's array
// (as long as its header says) has a free entry. False, with the reason, when none fits.
bool PlaceInSpace(IManagerItem* space, SpacePlace* out);

}  // namespace panelhost
