// The Move/Resize dialog's three fields in whole MB over the map's state (a pure function, tested
// without a widget): what each field shows for a place, which values it takes while the other two
// stay as they are, and the place a value it takes gives. A value within a field's bounds is
// carried out exactly: the field shows that same value for the place it gives.
// Decided here: "Free space before" moves the partition (its size kept), to the alignment at or
// after the value; "Partition size" keeps the start; "Free space after" keeps the start of a
// partition that can be resized and moves one that cannot. Sizes in sectors; the alignment is at
// most one MB.
#pragma once

#include <cstdint>

#include "ExtentMapLayout.h"

namespace panelhost::moveresize {

enum class ExtentField { kFreeBefore, kSize, kFreeAfter };

struct FieldBounds {
    int64_t least = 0;
    int64_t most = -1;  // below least: no value fits
    bool Empty() const { return most < least; }
    bool Holds(int64_t mib) const { return mib >= least && mib <= most; }
};

// The whole MB the field shows for the state.
int64_t ShownMiB(const ExtentMapState& state, ExtentField field, int64_t perMiB);
// The values the field takes with the other two held (none for the size of a partition that
// cannot be resized).
FieldBounds BoundsOf(const ExtentMapState& state, ExtentField field, int64_t perMiB);
// The sizes the partition can take with all the free space around it (none left before it).
FieldBounds SizeBoundsAnywhere(const ExtentMapState& state, int64_t perMiB);
// The state with the field at `mib`, which lies within its bounds.
ExtentMapState WithField(const ExtentMapState& state, ExtentField field, int64_t mib, int64_t perMiB);

}  // namespace panelhost::moveresize
