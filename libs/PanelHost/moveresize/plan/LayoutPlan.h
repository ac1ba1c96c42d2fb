// Planning new layouts for a row of partitions, apart from the device model and the disk: the
// moves and resizes of alignment, of giving space from one partition to a neighbour, and of the
// adjustment that makes room for a nearly full partition; and the order in which the engine can
// carry a layout out, one partition at a time, without ever writing over a partition that has
// not moved yet. Pure functions on sector numbers.
// Decided here:
//  - a row is the stretch [lo, hi) of a disk where its partitions may go (the usable sectors, or
//    the extended container for logical partitions); partitions keep their order in it;
//  - a partition may carry sectors before its first one that move with it (`lead`: the boot
//    record of a logical partition, kept at the same distance; for the chain's first one, which
//    stays at the container's start, the room it needs there);
//  - new starts and sizes are whole multiples of the alignment (1 MiB) wherever the partition is
//    moved or resized; a partition that is neither keeps its place exactly;
//  - the adjustment takes free space first (nearest first), then what neighbours can give while
//    keeping at most kKeepFull of them in use; it never touches a partition that is not movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace panelhost::moveresize {

struct Slot {
    int64_t start = 0;     // first sector
    int64_t count = 0;     // sectors
    int64_t minCount = 0;  // the least its file system can shrink to (== count when it cannot be resized)
    int64_t maxCount = 0;  // the most it can grow to (== count when it cannot be resized)
    int64_t used = 0;      // sectors in use
    int64_t lead = 0;      // sectors before start that move with it
    bool movable = true;   // false: stays where it is and keeps its size

    int64_t Front() const { return start - lead; }
    int64_t End() const { return start + count; }
};

struct Row {
    int64_t lo = 0;  // first sector partitions may use
    int64_t hi = 0;  // one past the last
    int64_t alignment = 2048;
    std::vector<Slot> parts;  // in order of their start
};

struct Placement {
    int64_t start = 0;
    int64_t count = 0;
    bool operator==(const Placement& o) const { return start == o.start && count == o.count; }
};

// One partition's move/resize, in the order the engine carries them out.
struct LayoutStep {
    size_t slot = 0;
    Placement from;
    Placement to;
};

constexpr double kKeepFull = 0.75;  // neighbours give space down to this share in use

// The placements as they are now.
std::vector<Placement> CurrentPlacements(const Row& row);
// Whether the placements are a valid layout of the row: in order, apart, inside [lo, hi), each
// within its slot's limits, unmovable slots unchanged.
bool IsValidLayout(const Row& row, const std::vector<Placement>& target);
// The steps that take the row to the target (changed slots only), each finding its new place
// free of every other partition as it is at that moment; false when there is no such order.
bool OrderSteps(const Row& row, const std::vector<Placement>& target, std::vector<LayoutStep>* steps);

// Moves every movable partition that does not start on an alignment boundary to the next one
// (shrinking it by what it lost at its end when the next partition leaves no room and its file
// system can give it); partitions that cannot be aligned keep their place (listed in skipped).
std::vector<Placement> PlanAlignment(const Row& row, std::vector<size_t>* skipped = nullptr);
// Whether the slot starts off the row's alignment.
bool IsMisaligned(const Row& row, size_t slot);

// Gives `sectors` (a multiple of the alignment) of partition `from` to its neighbour `to` (the
// slot before or after it): `from` shrinks on the side facing `to`, `to` grows towards it and
// whatever lies between moves along. Empty when the limits do not allow it.
std::vector<Placement> PlanAllocation(const Row& row, size_t from, size_t to, int64_t sectors);
// The most PlanAllocation can give from `from` to `to` (0 when they are not neighbours).
int64_t MostAllocatable(const Row& row, size_t from, size_t to);

// Makes `target` up to `want` sectors larger from free space and from what its neighbours can give.
// Empty when nothing can be had; otherwise the layout (its growth may fall short of want).
std::vector<Placement> PlanAdjustment(const Row& row, size_t target, int64_t want);
// The growth that brings a partition to kKeepFull in use (0 when it is there already).
int64_t GrowthToKeepFull(const Slot& slot, int64_t alignment);

}  // namespace panelhost::moveresize
