// CBatchedRangeDevice: a partition range under a crash-safe change (CProtectedRange) as the
// device a file-system library writes many megabytes of file data through. Writes are held in
// 4 KiB cells (reads see them) and go to the disk as one batch of the range's write record
// (old bytes saved first) when the held bytes pass the batch size or on Flush; then the cells
// are dropped, so memory stays at one batch whatever is written. The record keeps each byte's
// content from before the change, however many batches write it.
// One thread; the range outlives the device.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "writer/device/IRangeDevice.h"
#include "writer/range/CProtectedRange.h"

namespace copyfiles {

class CBatchedRangeDevice : public inplace::IRangeDevice {
public:
    explicit CBatchedRangeDevice(inplace::CProtectedRange& range, uint64_t batchBytes = 16ull << 20)
        : m_range(range), m_batchCells(batchBytes / kCell) {}

    uint64_t Length() const override { return m_range.Length(); }
    uint32_t SectorSize() const override { return m_range.SectorSize(); }
    bool Writable() const override { return true; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override;
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override;
    bool Flush() override;

    // False once a batch could not be written: every later write fails too.
    bool Healthy() const { return m_healthy; }

private:
    static constexpr uint64_t kCell = 4096;
    std::vector<uint8_t>* CellAt(uint64_t index);

    inplace::CProtectedRange& m_range;
    uint64_t m_batchCells;
    std::map<uint64_t, std::vector<uint8_t>> m_cells;
    bool m_healthy = true;
};

}  // namespace copyfiles
