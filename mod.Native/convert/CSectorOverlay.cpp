#include "CSectorOverlay.h"

#include <cstring>

unsigned CSectorOverlay::ReadSectors(void* buffer, int64_t firstSector, unsigned count) {
    const unsigned size = GetSectorSize();
    if (!m_disk || !buffer || size == 0 || firstSector < 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (unsigned i = 0; i < count;) {
        auto held = m_sectors.find(firstSector + i);
        if (held != m_sectors.end()) {
            std::memcpy(out + size_t(i) * size, held->second.data(), size);
            ++i;
            continue;
        }
        // The disk's own sectors up to the next held one, in one read.
        unsigned n = 1;
        while (i + n < count && !m_sectors.count(firstSector + i + n)) ++n;
        if (m_disk->ReadSectors(out + size_t(i) * size, firstSector + i, n) != n) return 0;
        i += n;
    }
    return count;
}

unsigned CSectorOverlay::WriteSectors(const void* buffer, int64_t firstSector, unsigned count) {
    const unsigned size = GetSectorSize();
    if (!buffer || size == 0 || firstSector < 0) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (unsigned i = 0; i < count; ++i)
        m_sectors[firstSector + i].assign(in + size_t(i) * size, in + size_t(i + 1) * size);
    return count;
}

std::vector<std::pair<int64_t, unsigned>> CSectorOverlay::Runs() const {
    std::vector<std::pair<int64_t, unsigned>> runs;
    for (const auto& sector : m_sectors) {
        if (!runs.empty() && runs.back().first + runs.back().second == sector.first)
            ++runs.back().second;
        else
            runs.emplace_back(sector.first, 1u);
    }
    return runs;
}

bool CSectorOverlay::Commit() {
    if (!m_disk) return m_sectors.empty();
    const unsigned size = GetSectorSize();
    std::vector<uint8_t> run;
    for (const auto& r : Runs()) {
        run.resize(size_t(r.second) * size);
        for (unsigned i = 0; i < r.second; ++i)
            std::memcpy(run.data() + size_t(i) * size, m_sectors.at(r.first + i).data(), size);
        if (m_disk->WriteSectors(run.data(), r.first, r.second) != r.second) return false;
    }
    return true;
}
