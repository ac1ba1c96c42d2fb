// Plans turning a partition of a basic MBR disk logical or primary by changing the table alone:
// the partition keeps its sectors; the extended container grows over it or shrinks off it.
// Pure: works on the disk's layout as plain values, decides nothing about the file system.
//
// To logical: the partition must be primary and lie next to the extended container (only free
// space between them) or, without a container, anywhere; a free sector before it, after the
// partition or boot record before it, takes its boot record (as far as 1 MiB in front of it,
// else the first free sector). The container then runs from that boot record (or its old start)
// to the partition's end (or its old end).
// To primary: the partition must be logical and the first or the last in the container, and
// the table must keep a slot for it (four at most, the container counting as one while other
// logical partitions remain). The container then starts at the next logical partition's boot
// record, or ends after the previous logical partition, or goes when it held only this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace panelhost {

struct KindLayout {
    struct Partition {
        int64_t start = 0;
        int64_t count = 0;
        bool primary = true;
        int64_t ebr = 0;  // a logical partition's boot record
        int64_t End() const { return start + count; }
    };
    int64_t firstUsable = 1;
    int64_t containerStart = 0;
    int64_t containerCount = 0;         // 0: no container
    int64_t alignment = 2048;           // sectors in 1 MiB
    std::vector<Partition> partitions;  // allocated ones, in start order
};

struct KindPlan {
    enum Refusal {
        kNone,
        kNotPrimary,
        kNotLogical,
        kPrimaryBetween,       // another primary partition lies between it and the container
        kNoRoomForBootRecord,  // no free sector in front of it
        kMiddleOfContainer,    // neither the first nor the last logical partition
        kTableFull,            // no primary slot left
    };
    Refusal refusal = kNone;
    int64_t ebr = 0;  // the boot record of the new logical partition
    int64_t containerStart = 0;
    int64_t containerCount = 0;  // 0: no container
    bool Possible() const { return refusal == kNone; }
};

// The plans for partition `index` of the layout.
KindPlan PlanToLogical(const KindLayout& layout, size_t index);
KindPlan PlanToPrimary(const KindLayout& layout, size_t index);

}  // namespace panelhost
