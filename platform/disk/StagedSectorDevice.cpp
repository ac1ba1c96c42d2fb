/*
 * Holds writes in memory and lays them over the reads of an underlying device. Write appends a run
 * to m_runs and points m_latest at the newest bytes of each sector; Read uses m_latest, while
 * Replay walks m_runs to repeat the writes in order.
 */
#include "StagedSectorDevice.h"

#include <cstring>

namespace platform {
namespace layout {

namespace {
bool Inside(const SectorDevice& d, uint64_t lba, uint32_t count) {
    uint64_t sectors = d.SectorCount();
    if (lba <= sectors && count <= sectors - lba) return true;
    SetLastError(ERROR_SECTOR_NOT_FOUND);
    return false;
}
}  // namespace

// The device is read first even where every sector is held, so its read errors still surface. Held
// sectors are then copied over: for lba 10 and count 4, those with keys 10 to 13.
bool StagedSectorDevice::Read(uint64_t lba, uint32_t count, void* buffer) const {
    if (!Inside(*this, lba, count) || !m_disk.Read(lba, count, buffer)) return false;
    const uint32_t ss = SectorSize();
    auto* out = static_cast<uint8_t*>(buffer);
    for (auto it = m_latest.lower_bound(lba); it != m_latest.end() && it->first < lba + count; ++it)
        std::memcpy(out + (it->first - lba) * ss, it->second, ss);
    return true;
}

// Rewriting a sector only moves its m_latest pointer. The older run stays, because Replay must
// reproduce the order of writes and not just the final contents.
bool StagedSectorDevice::Write(uint64_t lba, uint32_t count, const void* buffer) {
    if (!Inside(*this, lba, count)) return false;
    const uint32_t ss = SectorSize();
    const auto* in = static_cast<const uint8_t*>(buffer);
    m_runs.emplace_back(lba, std::vector<uint8_t>(in, in + static_cast<size_t>(count) * ss));
    const uint8_t* held = m_runs.back().second.data();  // the vector's buffer stays put when m_runs grows
    for (uint32_t i = 0; i < count; ++i) m_latest[lba + i] = held + static_cast<size_t>(i) * ss;
    return true;
}

// Runs written before a failure stay on the target. The runs are kept afterwards, so another call
// writes them all again.
bool StagedSectorDevice::Replay(SectorDevice& to) const {
    const uint32_t ss = SectorSize();
    for (const auto& run : m_runs)
        if (!to.Write(run.first, static_cast<uint32_t>(run.second.size() / ss), run.second.data())) return false;
    return true;
}

}  // namespace layout
}  // namespace platform
