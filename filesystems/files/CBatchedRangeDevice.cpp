/*
 * Routes each write by size and alignment, either into a map of cells or along a path for large
 * pieces, and lays both maps over the range when reading. The two maps never overlap: a write that
 * would break this first sends out everything held, through WriteOut. CellAt and ReadAt rely on
 * that, since each takes its base bytes from the range. WriteOut is the one place that empties the
 * maps, and it runs when the held bytes reach the batch size, on an overlap, or on Flush.
 */
#include "CBatchedRangeDevice.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace copyfiles {

// Returns the held cell, or loads it from the range so that a partial write keeps the bytes around
// it. The last cell is short when the length is no multiple of 4096: with a length of 10000, cell
// 2 starts at 8192 and has 1808 bytes. Null means past the end or a failed read.
std::vector<uint8_t>* CBatchedRangeDevice::CellAt(uint64_t index) {
    auto found = m_cells.find(index);
    if (found != m_cells.end()) return &found->second;
    const uint64_t at = index * kCell;
    if (at >= Length()) return nullptr;
    std::vector<uint8_t> cell(size_t(std::min<uint64_t>(kCell, Length() - at)));
    if (!m_range.Read(at, cell.data(), cell.size())) return nullptr;
    return &m_cells.emplace(index, std::move(cell)).first->second;
}

bool CBatchedRangeDevice::HoldsCellsIn(uint64_t at, uint64_t size) const {
    const auto cell = m_cells.lower_bound(at / kCell);
    return cell != m_cells.end() && cell->first * kCell < at + size;
}

// Pieces are disjoint, so besides those starting inside the span only the nearest one before it
// can reach in: a piece at 0 of 65536 bytes overlaps a span at 4096.
bool CBatchedRangeDevice::HoldsLargeIn(uint64_t at, uint64_t size) const {
    auto piece = m_large.lower_bound(at);
    if (piece != m_large.end() && piece->first < at + size) return true;
    return piece != m_large.begin() && std::prev(piece)->first + std::prev(piece)->second.size() > at;
}

bool CBatchedRangeDevice::ReadAt(uint64_t at, void* buffer, size_t size) {
    // Subtracting, rather than adding at and size, keeps a huge size from wrapping round and
    // passing the check.
    if (at > Length() || size > Length() - at) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // Straight from the range, then what is held over it.
    if (!m_range.Read(at, out, size)) return false;
    if (size == 0) return true;
    auto overlay = [&](uint64_t start, const std::vector<uint8_t>& bytes) {
        const uint64_t from = std::max(at, start);
        const uint64_t to = std::min(at + size, start + bytes.size());
        if (from < to) std::memcpy(out + (from - at), bytes.data() + (from - start), size_t(to - from));
    };
    for (auto it = m_cells.lower_bound(at / kCell); it != m_cells.end() && it->first * kCell < at + size; ++it)
        overlay(it->first * kCell, it->second);
    // Steps back one piece, as the one starting at or before the offset may cover it; overlay
    // copies nothing if it ends earlier.
    auto piece = m_large.upper_bound(at);
    if (piece != m_large.begin()) --piece;
    for (; piece != m_large.end() && piece->first < at + size; ++piece) overlay(piece->first, piece->second);
    return true;
}

bool CBatchedRangeDevice::WriteAt(uint64_t at, const void* buffer, size_t size) {
    if (!m_healthy || at > Length() || size > Length() - at) return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (at % kCell == 0 && size % kCell == 0 && size >= kLarge) {
        // File data. Whatever it overlaps goes out first, so that the later write lands after the
        // earlier one. Into space that was free it goes straight to the disk; else it is held.
        if ((HoldsCellsIn(at, size) || HoldsLargeIn(at, size)) && !WriteOut(false)) return false;
        if (m_range.WriteUnused(at, in, size)) {
            // Remembered so that a later Flush with nothing held still flushes the disk.
            m_unflushed = true;
            return true;
        }
        // Sequential writes grow one piece: 65536 bytes at 65536 extend a piece that began at 0 to
        // 131072 bytes.
        auto before = m_large.lower_bound(at);
        if (before != m_large.begin() && std::prev(before)->first + std::prev(before)->second.size() == at)
            std::prev(before)->second.insert(std::prev(before)->second.end(), in, in + size);
        else
            m_large.emplace(at, std::vector<uint8_t>(in, in + size));
        m_largeBytes += size;
        return HeldBytes() < m_batchBytes || WriteOut(false);
    }
    // Large pieces cover whole cells, so checking the written bytes also covers the rest of each
    // cell touched.
    if (HoldsLargeIn(at, size) && !WriteOut(false)) return false;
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
    return HeldBytes() < m_batchBytes || WriteOut(false);
}

bool CBatchedRangeDevice::WriteOut(bool durable) {
    if (!m_healthy) return false;
    if (m_cells.empty() && m_large.empty()) {
        if (durable && m_unflushed) m_healthy = m_range.Access().Flush();
        m_unflushed = m_unflushed && !durable;
        return m_healthy;
    }
    // Cells that touch go as one span: each run's bytes are gathered into one buffer and the
    // cells dropped as they are copied, so the batch is held once, not twice.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> runs;
    auto cell = m_cells.begin();
    while (cell != m_cells.end()) {
        auto end = cell;
        uint64_t bytes = 0;
        // Cells 3, 4 and 7 give two runs: 8192 bytes at 12288 and 4096 bytes at 28672.
        for (uint64_t next = cell->first; end != m_cells.end() && end->first == next; ++end, ++next)
            bytes += end->second.size();
        std::vector<uint8_t> run;
        run.reserve(size_t(bytes));
        const uint64_t start = cell->first * kCell;
        while (cell != end) {
            run.insert(run.end(), cell->second.begin(), cell->second.end());
            cell = m_cells.erase(cell);
        }
        runs.emplace_back(start, std::move(run));
    }
    // Spans only point into runs and m_large, so neither may change until WriteBatch returns.
    std::vector<inplace::CProtectedRange::Span> spans;
    for (const auto& [start, bytes] : runs) spans.push_back({start, bytes.data(), bytes.size()});
    for (const auto& [start, bytes] : m_large) spans.push_back({start, bytes.data(), bytes.size()});
    m_healthy = m_range.WriteBatch(spans, durable);  // which flushes the disk after the batch when durable
    m_large.clear();
    m_largeBytes = 0;
    m_unflushed = !durable;
    return m_healthy;
}

bool CBatchedRangeDevice::Flush() { return WriteOut(true); }

}  // namespace copyfiles
