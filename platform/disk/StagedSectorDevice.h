// Sector writes held in memory over a disk until Commit replays them, in the order they were
// made, and flushes the disk. Reads see the held sectors over the disk's own. The layout writer
// lays a whole table out here, reads it back with the reader's rules, and only then lets it reach
// the disk; one layout call at a time uses it (no locking of its own).
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/PartitionTableIO.h"

namespace platform {
namespace layout {

class StagedSectorDevice : public SectorDevice {
public:
    explicit StagedSectorDevice(SectorDevice& disk) : m_disk(disk) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override;
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override;
    // Writes every held run to `to` in order; false (its error set) at the first failure.
    bool Replay(SectorDevice& to) const;
    // Replays onto the disk, then flushes it.
    bool Commit() { return Replay(m_disk) && m_disk.Flush(); }

private:
    SectorDevice& m_disk;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> m_runs;  // in write order
    std::map<uint64_t, const uint8_t*> m_latest;                    // sector -> its newest held bytes
};

}  // namespace layout
}  // namespace platform
