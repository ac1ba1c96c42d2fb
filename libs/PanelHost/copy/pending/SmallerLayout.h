// Laying a disk's partitions onto a disk too small to hold them at their sizes (clone a disk,
// migrate the system): the partitions keep their order, each after the one before at a 1 MiB
// boundary (a logical partition with room for its boot record before it). Where they do not
// fit at their sizes, those whose file systems the resizer can shrink give up room, all at
// the same share of what each could give, none below its least size (the file system's
// minimum as its tool answers it). The copy engine then copies each shrunk file system from a
// staged copy. FitInOrder is pure; LeastSizesOf asks the resizer (reads only). GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "PanelHost.h"

struct IManagerItem;

namespace panelhost {

struct FitPiece {
    int64_t sectors = 0;       // the partition's size now
    int64_t leastSectors = 0;  // the least it can be copied into (== sectors: it cannot shrink)
    bool logical = false;
};

struct FitResult {
    bool fits = false;
    std::vector<int64_t> starts, sectors;  // when it fits
    int64_t leastEnd = 0;                  // the end (exclusive) of the partitions at their least sizes
};

// The places and sizes of the pieces from `firstStart` on, ending at or before `end`
// (exclusive), `align` sectors apart: at their sizes when that fits, else shrunk as little as
// they all can be at one share.
PANELHOST_EXPORT FitResult FitInOrder(const std::vector<FitPiece>& pieces, int64_t firstStart, int64_t end,
                                      int64_t align);

// The least bytes each partition can be copied into: its file system's minimum (whole MiB)
// where the resizer can shrink it, else its size. `refusal` gets, for the first partition
// that cannot be shrunk although it holds a file system, why not.
struct LeastSizes {
    std::vector<int64_t> bytes;
    QString refusal;
};
LeastSizes LeastSizesOf(const std::vector<IManagerItem*>& partitions);

// The pieces of the partitions of a disk, for FitInOrder (leastBytes as LeastSizesOf gives;
// empty: none can shrink).
std::vector<FitPiece> PiecesOf(const std::vector<IManagerItem*>& partitions, const std::vector<int64_t>& leastBytes);

// The end (exclusive) of the sectors a disk's partitions may use in the style given: before
// the backup GPT, or the last sector an MBR can address.
int64_t UsableEndOf(IManagerItem* disk, bool gpt);

}  // namespace panelhost
