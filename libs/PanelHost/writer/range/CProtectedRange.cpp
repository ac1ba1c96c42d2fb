#include "writer/range/CProtectedRange.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "LogWriter.h"

namespace inplace {

namespace {
constexpr uint64_t kCell = 4096;
}

bool CProtectedRange::Open(const PartitionRange& range, const std::string& operation) {
    m_cells.clear();
    m_unused.clear();
    platform::WriteRecordInfo info;
    info.operation = operation;
    info.partitionOffset = range.offset;
    info.partitionLength = range.length;
    return m_record.Begin(range.diskNumber, info) && m_access.Open(range, true);
}

size_t CProtectedRange::CellSize(uint64_t index) const {
    return static_cast<size_t>(std::min(kCell, Range().length - index * kCell));
}

CProtectedRange::Cell* CProtectedRange::CellAt(uint64_t index) {
    auto it = m_cells.find(index);
    if (it != m_cells.end()) return &it->second;
    Cell cell;
    cell.was.resize(CellSize(index));
    if (!m_access.Read(index * kCell, cell.was.data(), cell.was.size())) return nullptr;
    cell.now = cell.was;
    return &m_cells.emplace(index, std::move(cell)).first->second;
}

bool CProtectedRange::Read(uint64_t at, void* buffer, size_t size) {
    if (at > Range().length || size > Range().length - at) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const uint64_t index = at / kCell, inCell = at % kCell;
        // Unstaged stretches are read in one go up to the next staged cell.
        auto next = m_cells.lower_bound(index);
        if (next == m_cells.end() || next->first != index) {
            const uint64_t stop =
                next == m_cells.end() ? at + size : std::min<uint64_t>(at + size, next->first * kCell);
            const size_t n = static_cast<size_t>(stop - at);
            if (!m_access.Read(at, out, n)) return false;
            out += n, at += n, size -= n;
            continue;
        }
        const size_t n = std::min<size_t>(size, next->second.now.size() - inCell);
        std::memcpy(out, next->second.now.data() + inCell, n);
        out += n, at += n, size -= n;
    }
    return true;
}

bool CProtectedRange::Write(uint64_t at, const void* buffer, size_t size) {
    if (at > Range().length || size > Range().length - at) return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        Cell* cell = CellAt(at / kCell);
        if (!cell) return false;
        const uint64_t inCell = at % kCell;
        const size_t n = std::min<size_t>(size, cell->now.size() - inCell);
        std::memcpy(cell->now.data() + inCell, in, n);
        in += n, at += n, size -= n;
    }
    return true;
}

bool CProtectedRange::Commit() {
    // Changed cells, joined where they touch.
    struct Run {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Run> runs;
    for (const auto& [index, cell] : m_cells) {
        if (cell.now == cell.was) continue;
        if (!runs.empty() && runs.back().at + runs.back().bytes.size() == index * kCell)
            runs.back().bytes.insert(runs.back().bytes.end(), cell.now.begin(), cell.now.end());
        else
            runs.push_back({index * kCell, cell.now});
    }
    std::vector<Span> spans;
    for (const Run& run : runs) spans.push_back({run.at, run.bytes.data(), run.bytes.size()});
    if (!WriteBatch(spans)) return false;
    for (auto& [index, cell] : m_cells) cell.was = cell.now;
    return true;
}

void CProtectedRange::SetUnusedBefore(std::vector<std::pair<uint64_t, uint64_t>> extents) {
    m_unused.clear();
    std::sort(extents.begin(), extents.end());
    for (const auto& [at, length] : extents) {
        if (length == 0 || at >= Range().length) continue;
        const uint64_t end = std::min(Range().length, at + std::min(length, Range().length));
        if (!m_unused.empty() && at <= std::prev(m_unused.end())->second)
            std::prev(m_unused.end())->second = std::max(std::prev(m_unused.end())->second, end);
        else
            m_unused.emplace(at, end);
    }
}

bool CProtectedRange::WriteUnused(uint64_t at, const void* buffer, size_t size) {
    if (size == 0 || at > Range().length || size > Range().length - at) return false;
    auto unused = m_unused.upper_bound(at);
    if (unused == m_unused.begin() || std::prev(unused)->second < at + size) return false;
    const auto staged = m_cells.lower_bound(at / kCell);
    if (staged != m_cells.end() && staged->first * kCell < at + size) return false;
    // The record is begun all the same (its first part, with what is queued), so that a kill
    // from here on leaves one for the next start.
    if (!m_record.IsSaved() && !Protect({})) return false;
    if (m_access.Write(at, buffer, size)) return true;
    m_failure = Failure::kDisk;
    return false;
}

bool CProtectedRange::WriteBatch(const std::vector<Span>& spans, bool flushDisk) {
    if (spans.empty()) return true;
    std::vector<platform::CWriteRecord::Range> ranges;
    for (const Span& span : spans) {
        if (span.at > Range().length || span.size > Range().length - span.at) return false;
        // Split where the span enters and leaves space that was free before the change.
        uint64_t at = span.at;
        const uint64_t end = span.at + span.size;
        auto unused = m_unused.upper_bound(at);
        if (unused != m_unused.begin() && std::prev(unused)->second > at) --unused;
        while (at < end) {
            const bool inside = unused != m_unused.end() && unused->first <= at;
            const uint64_t stop =
                inside ? std::min(end, unused->second) : std::min(end, unused == m_unused.end() ? end : unused->first);
            ranges.push_back({Range().offset + at, stop - at, span.data + (at - span.at), inside});
            at = stop;
            if (inside) ++unused;
        }
    }
    if (!Protect(std::move(ranges))) return false;
    for (const Span& span : spans)
        if (!m_access.Write(span.at, span.data, span.size)) {
            CLogWriter::Log("In place: writing %zu bytes at %llu of disk %d failed", span.size,
                            (unsigned long long)(Range().offset + span.at), Range().diskNumber);
            m_failure = Failure::kDisk;
            return false;
        }
    if (flushDisk && !m_access.Flush()) {
        m_failure = Failure::kDisk;
        return false;
    }
    return true;
}

bool CProtectedRange::ProtectForTool(uint64_t at, uint64_t length) {
    if (at > Range().length || length > Range().length - at) return false;
    return Protect({{Range().offset + at, length, nullptr}});
}

bool CProtectedRange::ProtectDisk(uint64_t diskOffset, uint64_t length) {
    return Protect({{diskOffset, length, nullptr}});
}

bool CProtectedRange::ProtectQueued() { return m_queued.empty() || Protect({}); }

bool CProtectedRange::Protect(std::vector<platform::CWriteRecord::Range> ranges) {
    ranges.insert(ranges.end(), m_queued.begin(), m_queued.end());
    // A change may go on in later parts (the next batch, a library's next flush). Were every saved
    // range to carry its new bytes, a kill between two parts would leave a record that reads as a
    // complete change, and the next start would drop it over a half-written file system. So the
    // first part also saves the partition's first sector without its new bytes: the record then
    // reads as complete never, as "nothing written" while nothing was, and otherwise as a change to
    // put back. Finish removes it once the change has ended.
    if (!m_record.IsSaved())
        ranges.insert(ranges.begin(),
                      {Range().offset, std::min<uint64_t>(Range().sectorSize, Range().length), nullptr});
    if (!m_record.Protect(ranges)) {
        m_failure = Failure::kRecord;
        return false;
    }
    m_queued.clear();
    return true;
}

void CProtectedRange::Finish() {
    m_queued.clear();
    m_record.Finish();
    m_cells.clear();
}

bool CProtectedRange::RollBack() {
    m_cells.clear();
    m_queued.clear();
    return m_record.RollBack();
}

}  // namespace inplace
