#include "LayoutPlan.h"

#include <algorithm>
#include <cmath>

namespace panelhost::moveresize {

namespace {
int64_t RoundDown(int64_t value, int64_t step) { return step > 0 ? value / step * step : value; }
int64_t RoundUp(int64_t value, int64_t step) { return step > 0 ? (value + step - 1) / step * step : value; }

// The sectors the slot keeps when it gives space: its file system's least, and room enough that
// it is at most kKeepFull in use.
int64_t KeepCount(const Slot& slot, int64_t alignment) {
    const auto roomy = int64_t(std::ceil(double(slot.used) / kKeepFull));
    return std::max(slot.minCount, RoundUp(roomy, alignment));
}

// What the slot can give without moving beyond its limits.
int64_t Givable(const Slot& slot, int64_t alignment) {
    if (!slot.movable || slot.minCount >= slot.count) return 0;
    return std::max<int64_t>(0, RoundDown(slot.count - KeepCount(slot, alignment), alignment));
}

// One source of room on a side of the target, in the order it is taken: a free gap (free true)
// or a neighbour's shrink.
struct Source {
    size_t slot;  // the slot the gap lies before (towards the target) or the slot that shrinks
    int64_t amount;
    bool free;
};

// Sources to the right of the target, nearest first, up to the first slot that cannot move.
std::vector<Source> RightSources(const Row& row, size_t target) {
    std::vector<Source> out;
    int64_t edge = row.parts[target].End();
    for (size_t i = target + 1;; ++i) {
        const int64_t front = i < row.parts.size() ? row.parts[i].Front() : row.hi;
        out.push_back({i, RoundDown(std::max<int64_t>(0, front - edge), row.alignment), true});
        if (i >= row.parts.size() || !row.parts[i].movable) break;
        out.push_back({i, Givable(row.parts[i], row.alignment), false});
        edge = row.parts[i].End();
    }
    return out;
}

std::vector<Source> LeftSources(const Row& row, size_t target) {
    std::vector<Source> out;
    int64_t edge = row.parts[target].Front();
    for (size_t i = target;; --i) {
        const int64_t end = i > 0 ? row.parts[i - 1].End() : row.lo;
        out.push_back({i, RoundDown(std::max<int64_t>(0, edge - end), row.alignment), true});
        if (i == 0 || !row.parts[i - 1].movable) break;
        out.push_back({i - 1, Givable(row.parts[i - 1], row.alignment), false});
        edge = row.parts[i - 1].Front();
    }
    return out;
}

int64_t Total(const std::vector<Source>& sources) {
    int64_t sum = 0;
    for (const Source& s : sources) sum += s.amount;
    return sum;
}

// Takes `amount` from the right side's sources in order: the slots beyond the target move right
// by what is still owed when they are reached and shrink by what they give.
void TakeRight(const Row& row, const std::vector<Source>& sources, int64_t amount, std::vector<Placement>* out) {
    int64_t owed = amount;
    for (const Source& s : sources) {
        if (owed <= 0) break;
        if (s.free) {
            owed -= std::min(owed, s.amount);
            continue;
        }
        Placement& p = (*out)[s.slot];
        const int64_t give = std::min(owed, s.amount);
        p.start = row.parts[s.slot].start + owed;
        p.count = row.parts[s.slot].count - give;
        owed -= give;
    }
    // Slots reached while something was still owed but that gave nothing were moved above;
    // those between sources that gave everything stay.
}

void TakeLeft(const Row& row, const std::vector<Source>& sources, int64_t amount, std::vector<Placement>* out) {
    int64_t owed = amount;
    for (const Source& s : sources) {
        if (owed <= 0) break;
        if (s.free) {
            owed -= std::min(owed, s.amount);
            continue;
        }
        Placement& p = (*out)[s.slot];
        const int64_t give = std::min(owed, s.amount);
        p.count = row.parts[s.slot].count - give;
        p.start = row.parts[s.slot].start - (owed - give);
        owed -= give;
    }
}

bool Meets(int64_t aFront, int64_t aEnd, int64_t bFront, int64_t bEnd) { return aFront < bEnd && bFront < aEnd; }
}  // namespace

std::vector<Placement> CurrentPlacements(const Row& row) {
    std::vector<Placement> out;
    for (const Slot& s : row.parts) out.push_back({s.start, s.count});
    return out;
}

bool IsValidLayout(const Row& row, const std::vector<Placement>& target) {
    if (target.size() != row.parts.size()) return false;
    int64_t edge = row.lo;
    for (size_t i = 0; i < target.size(); ++i) {
        const Slot& s = row.parts[i];
        const Placement& p = target[i];
        const bool same = p.start == s.start && p.count == s.count;
        if (!s.movable && !same) return false;
        if (p.count != s.count && (p.count < s.minCount || p.count > s.maxCount)) return false;
        if (p.count <= 0 || p.start - s.lead < edge) return false;
        edge = p.start + p.count;
    }
    return edge <= row.hi;
}

bool OrderSteps(const Row& row, const std::vector<Placement>& target, std::vector<LayoutStep>* steps) {
    steps->clear();
    if (!IsValidLayout(row, target)) return false;
    std::vector<Placement> now = CurrentPlacements(row);
    std::vector<size_t> pending;
    for (size_t i = 0; i < target.size(); ++i)
        if (!(now[i] == target[i])) pending.push_back(i);
    while (!pending.empty()) {
        auto ready = std::find_if(pending.begin(), pending.end(), [&](size_t i) {
            const int64_t front = target[i].start - row.parts[i].lead, end = target[i].start + target[i].count;
            for (size_t j = 0; j < now.size(); ++j)
                if (j != i && Meets(front, end, now[j].start - row.parts[j].lead, now[j].start + now[j].count))
                    return false;
            return true;
        });
        if (ready == pending.end()) return false;
        steps->push_back({*ready, now[*ready], target[*ready]});
        now[*ready] = target[*ready];
        pending.erase(ready);
    }
    return true;
}

bool IsMisaligned(const Row& row, size_t slot) {
    return slot < row.parts.size() && row.alignment > 0 && row.parts[slot].start % row.alignment != 0;
}

std::vector<Placement> PlanAlignment(const Row& row, std::vector<size_t>* skipped) {
    std::vector<Placement> out = CurrentPlacements(row);
    int64_t limit = row.hi;  // the front of the next partition as planned
    for (size_t i = row.parts.size(); i-- > 0;) {
        const Slot& s = row.parts[i];
        const int64_t previousEnd = i > 0 ? row.parts[i - 1].End() : row.lo;
        if (s.movable && IsMisaligned(row, i)) {
            const int64_t up = RoundUp(s.start, row.alignment);
            const int64_t down = RoundDown(s.start, row.alignment);
            const int64_t shrunk = RoundDown(limit - up, row.alignment);
            if (up + s.count <= limit) {
                out[i] = {up, s.count};
            } else if (s.minCount < s.count && shrunk >= s.minCount && shrunk > 0) {
                out[i] = {up, shrunk};
            } else if (down - s.lead >= previousEnd) {
                out[i] = {down, s.count};
            } else if (skipped) {
                skipped->push_back(i);
            }
        }
        limit = out[i].start - s.lead;
    }
    return out;
}

std::vector<Placement> PlanAllocation(const Row& row, size_t from, size_t to, int64_t sectors) {
    if (sectors <= 0 || sectors % row.alignment != 0 || sectors > MostAllocatable(row, from, to)) return {};
    std::vector<Placement> out = CurrentPlacements(row);
    const Slot& f = row.parts[from];
    const Slot& t = row.parts[to];
    if (to == from + 1) {
        out[from].count = f.count - sectors;
        out[to] = {t.start - sectors, t.count + sectors};
    } else {
        out[to].count = t.count + sectors;
        out[from] = {f.start + sectors, f.count - sectors};
    }
    return IsValidLayout(row, out) ? out : std::vector<Placement>{};
}

int64_t MostAllocatable(const Row& row, size_t from, size_t to) {
    if (from >= row.parts.size() || to >= row.parts.size() || (to != from + 1 && from != to + 1)) return 0;
    const Slot& f = row.parts[from];
    const Slot& t = row.parts[to];
    // The partition on the right moves: its front goes left (to grows) or right (from shrinks).
    if (!f.movable || !t.movable || f.minCount >= f.count || t.maxCount <= t.count) return 0;
    return std::max<int64_t>(0, RoundDown(std::min(f.count - f.minCount, t.maxCount - t.count), row.alignment));
}

std::vector<Placement> PlanAdjustment(const Row& row, size_t target, int64_t want) {
    if (target >= row.parts.size()) return {};
    const Slot& t = row.parts[target];
    if (!t.movable || t.maxCount <= t.count) return {};
    want = RoundDown(std::min(want, t.maxCount - t.count), row.alignment);
    if (want <= 0) return {};
    const std::vector<Source> right = RightSources(row, target);
    const std::vector<Source> left = LeftSources(row, target);
    // Free space beside the partition first (growing into the space after it moves nothing), then
    // the rest of the right side, then the rest of the left.
    int64_t r = std::min(want, right.front().amount);
    int64_t l = std::min(want - r, left.front().amount);
    r += std::min(want - r - l, Total(right) - right.front().amount);
    l += std::min(want - r - l, Total(left) - left.front().amount);
    if (r + l <= 0) return {};
    std::vector<Placement> out = CurrentPlacements(row);
    TakeRight(row, right, r, &out);
    TakeLeft(row, left, l, &out);
    out[target] = {t.start - l, t.count + l + r};
    return IsValidLayout(row, out) ? out : std::vector<Placement>{};
}

int64_t GrowthToKeepFull(const Slot& slot, int64_t alignment) {
    const int64_t roomy = RoundUp(int64_t(std::ceil(double(slot.used) / kKeepFull)), alignment);
    return std::max<int64_t>(0, roomy - slot.count);
}

}  // namespace panelhost::moveresize
