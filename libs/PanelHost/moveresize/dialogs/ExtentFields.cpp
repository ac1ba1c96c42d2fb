/*
 * Converts between sectors and the whole megabytes of the fields. ShownMiB rounds down, while
 * BoundsOf rounds a least value up and a most value down, so both ends stay within the sector
 * limits. WithField checks nothing itself and relies on its caller having tested the value against
 * those bounds.
 */
#include "ExtentFields.h"

#include <algorithm>

namespace panelhost::moveresize {

namespace {
// Plain division rounds towards zero; here -1 over 2048 gives -1, not 0, so missing room yields
// empty bounds instead of a valid 0.
int64_t FloorDiv(int64_t value, int64_t step) { return value >= 0 ? value / step : -((-value + step - 1) / step); }
int64_t CeilDiv(int64_t value, int64_t step) { return -FloorDiv(-value, step); }

int64_t Alignment(const ExtentMapState& s) { return std::max<int64_t>(1, s.alignment); }
int64_t AlignDown(const ExtentMapState& s, int64_t sector) { return FloorDiv(sector, Alignment(s)) * Alignment(s); }
int64_t AlignUp(const ExtentMapState& s, int64_t sector) { return CeilDiv(sector, Alignment(s)) * Alignment(s); }
}  // namespace

int64_t ShownMiB(const ExtentMapState& s, ExtentField field, int64_t perMiB) {
    switch (field) {
    case ExtentField::kFreeBefore:
        return FloorDiv(s.start - s.lead - s.lo, perMiB);
    case ExtentField::kSize:
        return FloorDiv(s.count, perMiB);
    case ExtentField::kFreeAfter:
        return FloorDiv(s.hi - s.start - s.count, perMiB);
    }
    return 0;
}

FieldBounds BoundsOf(const ExtentMapState& s, ExtentField field, int64_t perMiB) {
    FieldBounds b;
    switch (field) {
    case ExtentField::kFreeBefore:
        // The last aligned start that leaves the partition whole before hi.
        b.most = FloorDiv(AlignDown(s, s.hi - s.count) - s.lo - s.lead, perMiB);
        break;
    case ExtentField::kSize:
        // Leaves most at -1, below least, which means no value fits.
        if (!s.resizable) break;
        // A minCount of 5000 sectors at 2048 per MB gives 3, since 2 MB would hold only 4096.
        b.least = std::max<int64_t>(1, CeilDiv(s.minCount, perMiB));
        b.most = FloorDiv(std::min(s.maxCount, s.hi - s.start), perMiB);
        break;
    case ExtentField::kFreeAfter:
        if (s.resizable) {
            b.least = std::max<int64_t>(0, CeilDiv(s.hi - s.start - s.maxCount, perMiB));
            b.most = FloorDiv(s.hi - s.start - std::max<int64_t>(1, s.minCount), perMiB);
        } else {
            // The most free space after comes from the first aligned start that leaves room for
            // the lead.
            b.most = FloorDiv(s.hi - s.count - AlignUp(s, s.lo + s.lead), perMiB);
        }
        break;
    }
    return b;
}

FieldBounds SizeBoundsAnywhere(const ExtentMapState& s, int64_t perMiB) {
    FieldBounds b;
    b.least = std::max<int64_t>(1, CeilDiv(s.minCount, perMiB));
    b.most = FloorDiv(std::min(s.maxCount, s.hi - AlignUp(s, s.lo + s.lead)), perMiB);
    return b;
}

ExtentMapState WithField(const ExtentMapState& s, ExtentField field, int64_t mib, int64_t perMiB) {
    ExtentMapState next = s;
    switch (field) {
    case ExtentField::kFreeBefore:
        // Rounding up adds less than one alignment, so the field still shows the value: with lo
        // 34, no lead and 2048 for both steps, 1 MB gives 2082, then start 4096, and 4062 free
        // sectors show as 1.
        next.start = AlignUp(s, s.lo + s.lead + mib * perMiB);
        break;
    case ExtentField::kSize:
        next.count = mib * perMiB;
        break;
    case ExtentField::kFreeAfter:
        if (s.resizable)
            next.count = s.hi - s.start - mib * perMiB;
        else
            next.start = AlignDown(s, s.hi - s.count - mib * perMiB);
        break;
    }
    return next;
}

}  // namespace panelhost::moveresize
