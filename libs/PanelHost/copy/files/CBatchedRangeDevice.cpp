#include "CBatchedRangeDevice.h"

#include <algorithm>
#include <cstring>

namespace copyfiles {

std::vector<uint8_t>* CBatchedRangeDevice::CellAt(uint64_t index) {
    auto found = m_cells.find(index);
    if (found != m_cells.end()) return &found->second;
    const uint64_t at = index * kCell;
    if (at >= Length()) return nullptr;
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
    return m_cells.size() < m_batchCells || Flush();
}

bool CBatchedRangeDevice::Flush() {
    if (!m_healthy) return false;
    if (m_cells.empty()) return true;
    std::vector<inplace::CProtectedRange::Span> spans;
    // Cells that touch go as one span (they lie in the map in order, contiguous in memory only
    // cell by cell): join them into runs first.
    std::vector<std::vector<uint8_t>> runs;
    std::vector<uint64_t> starts;
    for (auto& [index, cell] : m_cells) {
        if (!runs.empty() && starts.back() + runs.back().size() == index * kCell)
            runs.back().insert(runs.back().end(), cell.begin(), cell.end());
        else {
            starts.push_back(index * kCell);
            runs.push_back(std::move(cell));
        }
    }
    for (size_t i = 0; i < runs.size(); ++i) spans.push_back({starts[i], runs[i].data(), runs[i].size()});
    m_cells.clear();
    m_healthy = m_range.WriteBatch(spans) && m_range.Access().Flush();
    return m_healthy;
}

}  // namespace copyfiles
