/*
 * Collects writes in a sorted map of cells, lays those cells over what is read from the range, and
 * sends them out as contiguous spans. WriteAt starts a Flush itself once enough cells are held,
 * but what remains after the last write reaches the range only through an explicit Flush. A failed
 * batch turns the device unhealthy for good, which stops further writes and flushes while reads
 * still go to the range.
 */
#include "CBatchedRangeDevice.h"

#include <algorithm>
#include <cstring>

namespace copyfiles {

// Returns the held cell, loading it from the range on first use, or null when it starts past the
// end or cannot be read. The pointer stays valid while other cells are added, until Flush erases
// the cell.
std::vector<uint8_t>* CBatchedRangeDevice::CellAt(uint64_t index) {
    auto found = m_cells.find(index);
    if (found != m_cells.end()) return &found->second;
    const uint64_t at = index * kCell;
    if (at >= Length()) return nullptr;
    // The range's last cell is shorter when its length is not a multiple of kCell.
    std::vector<uint8_t> cell(size_t(std::min<uint64_t>(kCell, Length() - at)));
    if (!m_range.Read(at, cell.data(), cell.size())) return nullptr;
    return &m_cells.emplace(index, std::move(cell)).first->second;
}

bool CBatchedRangeDevice::ReadAt(uint64_t at, void* buffer, size_t size) {
    if (at > Length() || size > Length() - at) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // Straight from the range, then the held cells over it.
    if (!m_range.Read(at, out, size)) return false;
    if (m_cells.empty() || size == 0) return true;
    // A read of 4000 bytes at 6000 starts at cell 1: that cell, if held, supplies 2192 bytes from
    // its byte 1904, and cell 2 the other 1808.
    for (auto it = m_cells.lower_bound(at / kCell); it != m_cells.end() && it->first * kCell < at + size; ++it) {
        const uint64_t cellStart = it->first * kCell;
        const uint64_t from = std::max(at, cellStart);
        const uint64_t to = std::min(at + size, cellStart + it->second.size());
        if (from < to) std::memcpy(out + (from - at), it->second.data() + (from - cellStart), size_t(to - from));
    }
    return true;
}

bool CBatchedRangeDevice::WriteAt(uint64_t at, const void* buffer, size_t size) {
    if (!m_healthy || at > Length() || size > Length() - at) return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t position = at + done;
        std::vector<uint8_t>* cell = nullptr;
        const uint64_t inCell = position % kCell;
        const uint64_t piece = std::min<uint64_t>(kCell - inCell, size - done);
        // A write of 5000 bytes at 4000 splits into 96, 4096 and 808 bytes; only the middle piece
        // can skip loading its cell, while the others must keep the bytes around them.
        if (inCell == 0 && piece == kCell && !m_cells.count(position / kCell)) {
            // A whole cell: nothing of the old content is needed.
            cell = &m_cells.emplace(position / kCell, std::vector<uint8_t>(size_t(kCell))).first->second;
        } else {
            cell = CellAt(position / kCell);
        }
        if (!cell || inCell + piece > cell->size()) return false;
        std::memcpy(cell->data() + inCell, in + done, size_t(piece));
        done += piece;
    }
    // Checked only after the whole write, so one large write can hold more than a batch. The
    // default 16 MiB makes 4096 cells.
    return m_cells.size() < m_batchCells || Flush();
}

bool CBatchedRangeDevice::Flush() {
    if (!m_healthy) return false;
    if (m_cells.empty()) return true;
    // Cells that touch go as one span: each run's bytes are gathered into one buffer and the
    // cells dropped as they are copied, so the batch is held once, not twice.
    std::vector<std::vector<uint8_t>> runs;
    std::vector<uint64_t> starts;
    auto cell = m_cells.begin();
    while (cell != m_cells.end()) {
        auto end = cell;
        uint64_t bytes = 0;
        // A run ends at the first missing index: cells 3, 4 and 7 give one run of 8192 bytes at
        // 12288 and another at 28672.
        for (uint64_t next = cell->first; end != m_cells.end() && end->first == next; ++end, ++next)
            bytes += end->second.size();
        std::vector<uint8_t> run;
        run.reserve(size_t(bytes));
        starts.push_back(cell->first * kCell);
        while (cell != end) {
            run.insert(run.end(), cell->second.begin(), cell->second.end());
            cell = m_cells.erase(cell);
        }
        runs.push_back(std::move(run));
    }
    std::vector<inplace::CProtectedRange::Span> spans;
    // The spans point into runs, which must stay untouched until WriteBatch returns.
    for (size_t i = 0; i < runs.size(); ++i) spans.push_back({starts[i], runs[i].data(), runs[i].size()});
    // The cells are already dropped here, so a failed batch cannot be tried again from memory.
    m_healthy = m_range.WriteBatch(spans);  // which flushes the disk after the batch
    return m_healthy;
}

}  // namespace copyfiles
