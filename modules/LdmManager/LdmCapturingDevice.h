// A disk whose writes are captured, not made: it reads the disk with the writes so far laid
// over it, so that a table writer's sectors can be recorded as runs and written later as one
// step of a change (Convert to Basic and to Dynamic plan their table writes this way).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "LdmGroupChangeRecord.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

class CapturingDevice : public platform::SectorDevice {
public:
    CapturingDevice(int fd, uint32_t sectorSize, uint64_t bytes) : m_disk(fd, sectorSize, bytes) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (!m_disk.Read(lba, count, buffer)) return false;
        const uint32_t ss = SectorSize();
        for (const ConvertedDiskSteps::Run& run : runs) {
            const uint64_t n = run.bytes.size() / ss;
            for (uint64_t k = 0; k < n; ++k)
                if (run.sector + k >= lba && run.sector + k < lba + count)
                    std::memcpy(static_cast<uint8_t*>(buffer) + (run.sector + k - lba) * ss, run.bytes.data() + k * ss,
                                ss);
        }
        return true;
    }
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override {
        if (lba > SectorCount() || count > SectorCount() - lba) return false;
        const auto* p = static_cast<const uint8_t*>(buffer);
        runs.push_back({lba, std::vector<uint8_t>(p, p + size_t(count) * SectorSize())});
        return true;
    }
    // The writes captured, in order.
    std::vector<ConvertedDiskSteps::Run> runs;

private:
    platform::FileSectorDevice m_disk;
};

}  // namespace ldm
