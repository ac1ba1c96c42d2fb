// CBatchedRangeDevice: a partition range under a crash-safe change (CProtectedRange) as the
// device a file-system library writes many megabytes of file data through. Small writes are held
// in 4 KiB cells and large whole-cell writes (file data) as they come, except that file data
// lying wholly in space the file system left free go straight to the disk
// (CProtectedRange::WriteUnused: putting the change back needs nothing of it); reads see all of
// it. What is held goes to the disk as one batch of the range's write record (old bytes saved and
// the record flushed first) when it passes the batch size, and is then dropped, so memory stays
// at one batch whatever is written. Batches leave the disk unflushed, for the system to write
// back while the next one is made; Flush writes what is held and makes every write durable. The
// record keeps each byte's content from before the change, however many batches write it.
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
        : m_range(range), m_batchBytes(batchBytes) {}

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
    // Whole-cell writes of at least this size are held as one piece.
    static constexpr uint64_t kLarge = 64 * 1024;
    std::vector<uint8_t>* CellAt(uint64_t index);
    bool HoldsCellsIn(uint64_t at, uint64_t size) const;
    bool HoldsLargeIn(uint64_t at, uint64_t size) const;
    uint64_t HeldBytes() const { return m_cells.size() * kCell + m_largeBytes; }
    // Writes what is held as one batch (the disk flushed after it when durable) and drops it.
    bool WriteOut(bool durable);

    inplace::CProtectedRange& m_range;
    uint64_t m_batchBytes;
    std::map<uint64_t, std::vector<uint8_t>> m_cells;  // cell index -> bytes
    std::map<uint64_t, std::vector<uint8_t>> m_large;  // offset -> bytes: whole cells, apart from
                                                       // each other and from the cells
    uint64_t m_largeBytes = 0;
    bool m_unflushed = false;  // batches written since the disk was last flushed
    bool m_healthy = true;
};

}  // namespace copyfiles
