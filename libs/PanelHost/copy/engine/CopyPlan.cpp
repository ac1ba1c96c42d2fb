#include "CopyPlan.h"

#include <algorithm>

#include "DeviceItems.h"

namespace copyengine {

std::vector<ByteExtent> MakeCopyPlan(const UsedMap& map) {
    // The held-back ranges: the head, and the backup boot sector an NTFS volume keeps after
    // its last cluster (the last used range of its map).
    std::vector<ByteExtent> held{{0, std::min(kHeadBytes, map.FileSystemBytes())}};
    if (map.FileSystem() == devmodel::kFsNtfs && !map.Extents().empty()) {
        const ByteExtent& last = map.Extents().back();
        if (last.End() == map.FileSystemBytes() && last.offset >= kHeadBytes) {
            const int64_t sector = std::min<int64_t>(last.length, 4096);
            held.push_back({last.End() - sector, sector});
        }
    }
    std::vector<ByteExtent> first, later;
    for (const ByteExtent& e : map.Extents()) {
        // Cut e by the held ranges (sorted, disjoint).
        int64_t at = e.offset;
        for (const ByteExtent& h : held) {
            if (h.End() <= at || h.offset >= e.End()) continue;
            if (h.offset > at) first.push_back({at, h.offset - at});
            const int64_t from = std::max(at, h.offset), to = std::min(e.End(), h.End());
            later.push_back({from, to - from});
            at = to;
        }
        if (at < e.End()) first.push_back({at, e.End() - at});
    }
    // The boot sector or superblock itself goes very last.
    std::sort(later.begin(), later.end(), [](const ByteExtent& a, const ByteExtent& b) { return a.offset > b.offset; });
    first.insert(first.end(), later.begin(), later.end());
    return first;
}

int64_t PlanBytes(const std::vector<ByteExtent>& plan) {
    int64_t total = 0;
    for (const ByteExtent& e : plan) total += e.length;
    return total;
}

}  // namespace copyengine
