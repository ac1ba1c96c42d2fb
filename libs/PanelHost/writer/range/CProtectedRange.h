// CProtectedRange: a partition range opened for a crash-safe change of what it holds.
//
// Before any byte of the disk is overwritten, what it holds is saved in the disk's write record
// (platform/WriteRecord.h), so that a kill at any write leaves the old bytes, the new ones, or a
// record from which the next start puts the old ones back. Three ways to write:
//  - Write stages bytes in memory (4 KiB cells, read through by Read); Commit saves what the
//    changed cells overwrite with one flush of the record, then writes them and flushes the disk.
//    For small in-process changes (labels, the libraries' writes through the device adapters).
//  - WriteBatch protects and writes one batch of spans at once, for bulk writes (a file system's
//    data extents); the caller keeps each batch to a few MiB. A batch that is not the last of a
//    change may leave its writes unflushed (each part of the record is flushed before its writes
//    all the same); the last one, or Access().Flush(), makes them durable before Finish.
//  - ProtectForTool / ProtectDisk save ranges a tool or the partition-table writer is about to
//    write by itself.
// SetUnusedBefore names the space the file system did not use before the change (its free
// blocks, read from its own allocation map after the check passed): what a write puts there is
// recorded without the old bytes, which no one needs once the file system is put back.
// A record left by a kill never reads as a complete change (a later part may not have been
// written): the next start drops it only when nothing was written, else it offers to put back.
// Finish ends a completed change (the record goes); RollBack puts every saved byte back (a change
// that failed after writing). An object dropped with neither leaves its record for the next start.
// A failed write says which part failed (LastFailure): saving the old bytes in the record (the
// disk was not touched by that write) or writing the disk itself.
// As an IRangeDevice it serves the file-system libraries: their writes are staged, Flush commits.
// One thread at a time; the caller holds the disk's lock (platform::DiskLock).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/WriteRecord.h"
#include "writer/InPlaceExport.h"
#include "writer/device/IRangeDevice.h"
#include "writer/range/CRangeAccess.h"

namespace inplace {

class DW_INPLACE_EXPORT CProtectedRange : public IRangeDevice {
public:
    struct Span {
        uint64_t at = 0;  // relative to the partition's start
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    // What the last failed Commit, WriteBatch or protection could not do.
    enum class Failure { kNone, kRecord, kDisk };

    CProtectedRange() = default;
    CProtectedRange(const CProtectedRange&) = delete;
    CProtectedRange& operator=(const CProtectedRange&) = delete;

    // Opens the range's disk for writing and ties the record to it; operation names the change
    // for the next start's question. False with the last error set; ERROR_ALREADY_EXISTS when
    // the disk still has the record of an earlier interrupted change.
    bool Open(const PartitionRange& range, const std::string& operation);

    // Offsets are relative to the partition's start; false outside the range.
    bool Read(uint64_t at, void* buffer, size_t size);
    bool Write(uint64_t at, const void* buffer, size_t size);
    bool Commit();
    size_t StagedCells() const { return m_cells.size(); }

    bool WriteBatch(const std::vector<Span>& spans, bool flushDisk = true);
    // Extents (offset, length; relative to the partition's start) free in the file system before
    // the change; any order. Only writes after the call profit.
    void SetUnusedBefore(std::vector<std::pair<uint64_t, uint64_t>> extents);
    // Writes a stretch that lies wholly in that free space straight to the disk, unflushed and not
    // named in the record (putting the change back leaves free space free whatever it holds; the
    // record is begun first, so that a kill leaves one); false, with nothing written, where any
    // of it was in use or is staged here, or on an error.
    bool WriteUnused(uint64_t at, const void* buffer, size_t size);
    bool ProtectForTool(uint64_t at, uint64_t length);
    bool ProtectDisk(uint64_t diskOffset, uint64_t length);
    // Whole-disk ranges saved together with the next protection (one flush of the record for
    // both); ProtectQueued saves them now if nothing else did.
    void AlsoProtectDisk(uint64_t diskOffset, uint64_t length) { m_queued.push_back({diskOffset, length, nullptr}); }
    bool ProtectQueued();

    void Finish();
    bool RollBack();

    // IRangeDevice: Read, Write (staged), Commit.
    uint64_t Length() const override { return Range().length; }
    uint32_t SectorSize() const override { return Range().sectorSize; }
    bool Writable() const override { return true; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override { return Read(at, buffer, size); }
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override { return Write(at, buffer, size); }
    bool Flush() override { return Commit(); }

    Failure LastFailure() const { return m_failure; }

    CRangeAccess& Access() { return m_access; }
    const PartitionRange& Range() const { return m_access.Range(); }
    // Bytes written to the disk and bytes of old content the record holds.
    uint64_t BytesWritten() const { return m_access.BytesWritten(); }
    uint64_t SavedBytes() const { return m_record.SavedBytes(); }

private:
    struct Cell {
        std::vector<uint8_t> now;
        std::vector<uint8_t> was;
    };
    Cell* CellAt(uint64_t index);
    size_t CellSize(uint64_t index) const;

    bool Protect(std::vector<platform::CWriteRecord::Range> ranges);

    CRangeAccess m_access;
    platform::CWriteRecord m_record;
    std::vector<platform::CWriteRecord::Range> m_queued;
    std::map<uint64_t, Cell> m_cells;
    std::map<uint64_t, uint64_t> m_unused;  // start -> end, relative, disjoint
    Failure m_failure = Failure::kNone;
};

}  // namespace inplace
