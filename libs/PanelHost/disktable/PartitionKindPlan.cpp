/*
 * Works out where the extended container and a new boot record must lie when a partition changes
 * kind. Both planners refuse unsuitable layouts first and then compute the new bounds, leaving the
 * layout itself untouched. End positions are exclusive, so a partition may start exactly where
 * another ends.
 */
#include "PartitionKindPlan.h"

#include <algorithm>

namespace panelhost {

namespace {
KindPlan Refused(KindPlan::Refusal why) {
    KindPlan plan;
    plan.refusal = why;
    return plan;
}

// One past the last sector used in front of `start` (partitions and the container's first
// boot record), at least the first usable sector.
int64_t UsedBefore(const KindLayout& layout, int64_t start) {
    int64_t end = layout.firstUsable;
    for (const KindLayout::Partition& p : layout.partitions)
        if (p.End() <= start) end = std::max(end, p.End());
    return end;
}

// Counts only primaries lying wholly within the range; logical partitions do not block the
// container's growth.
bool PrimaryBetween(const KindLayout& layout, int64_t from, int64_t to) {
    for (const KindLayout::Partition& p : layout.partitions)
        if (p.primary && p.start >= from && p.End() <= to) return true;
    return false;
}
}  // namespace

KindPlan PlanToLogical(const KindLayout& layout, size_t index) {
    if (index >= layout.partitions.size() || !layout.partitions[index].primary) return Refused(KindPlan::kNotPrimary);
    const KindLayout::Partition& p = layout.partitions[index];
    const bool container = layout.containerCount > 0;
    const int64_t extEnd = layout.containerStart + layout.containerCount;
    if (container && p.start >= extEnd && PrimaryBetween(layout, extEnd, p.start))
        return Refused(KindPlan::kPrimaryBetween);
    if (container && p.End() <= layout.containerStart && PrimaryBetween(layout, p.End(), layout.containerStart))
        return Refused(KindPlan::kPrimaryBetween);
    const int64_t freeFrom = UsedBefore(layout, p.start);
    // At least one free sector is needed: if the space before is used up to 2048 and the partition
    // starts at 2048, it is refused.
    if (freeFrom >= p.start) return Refused(KindPlan::kNoRoomForBootRecord);

    KindPlan plan;
    // With a start of 206848 and an alignment of 2048 the record goes to 204800, but if sectors up
    // to 206000 are used it goes to 206000.
    plan.ebr = std::max(freeFrom, p.start - layout.alignment);
    if (!container) {
        plan.containerStart = plan.ebr;
        plan.containerCount = p.End() - plan.ebr;
    } else if (p.start >= extEnd) {
        // The container grows at its end. From start 2048, taking in a partition that ends at
        // 311296, its count becomes 309248.
        plan.containerStart = layout.containerStart;
        plan.containerCount = p.End() - layout.containerStart;
    } else {
        // The container grows at its front, so its old end is kept.
        plan.containerStart = plan.ebr;
        plan.containerCount = extEnd - plan.ebr;
    }
    return plan;
}

KindPlan PlanToPrimary(const KindLayout& layout, size_t index) {
    if (index >= layout.partitions.size() || layout.partitions[index].primary) return Refused(KindPlan::kNotLogical);
    std::vector<const KindLayout::Partition*> logicals;
    int primaries = 0;
    for (const KindLayout::Partition& p : layout.partitions) {
        if (p.primary)
            ++primaries;
        else
            logicals.push_back(&p);
    }
    const KindLayout::Partition* me = &layout.partitions[index];
    // The list holds pointers into the layout, so the search compares addresses and finds this
    // very partition.
    const size_t position = size_t(std::find(logicals.begin(), logicals.end(), me) - logicals.begin());
    const bool first = position == 0, last = position + 1 == logicals.size();
    if (!first && !last) return Refused(KindPlan::kMiddleOfContainer);
    const bool containerStays = logicals.size() > 1;
    // Three primaries and a remaining container would need 3 + 1 + 1 = 5 slots and are refused;
    // when the container goes, 3 + 1 = 4 fits.
    if (primaries + 1 + (containerStays ? 1 : 0) > 4) return Refused(KindPlan::kTableFull);

    KindPlan plan;
    // The default plan's container count of 0 tells the caller that the container goes.
    if (!containerStays) return plan;
    const int64_t extEnd = layout.containerStart + layout.containerCount;
    if (first) {
        plan.containerStart = logicals[1]->ebr;
        plan.containerCount = extEnd - plan.containerStart;
    } else {
        plan.containerStart = layout.containerStart;
        // Free space behind the previous logical partition leaves the container as well.
        plan.containerCount = logicals[position - 1]->End() - layout.containerStart;
    }
    return plan;
}

}  // namespace panelhost
