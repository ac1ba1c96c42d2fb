/*
 * Works out in memory which sectors a partition's new place changes, writes them, and checks them
 * on the disk. Planning stacks two devices over the image: the lower one reads through an optional
 * overlay and records what it returned, the upper one catches the table writer's output. The
 * caught sectors become runs, grouped so that the old table stays readable while the fresh sectors
 * go out. WriteTableRuns writes such runs, and TableIsInPlace compares the disk with the same
 * bytes.
 */
#include "TableRewrite.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace panelhost::moveresize {

namespace {
// Reads the disk, with the sectors of an overlay read from it instead, and keeps what was read
// (the bytes each sector gave, in sector order).
class RecordingDevice : public platform::SectorDevice {
public:
    RecordingDevice(const platform::SectorDevice& disk, const std::vector<TableRun>* overlay)
        : m_disk(disk), m_overlay(overlay) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    // Overlay sectors replace the disk's bytes before recording, so the record matches what the
    // caller saw. For a run of three sectors at 100 and a read of four from 101, k = 1 and 2 fall
    // inside and land in the buffer's sectors 0 and 1.
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (!m_disk.Read(lba, count, buffer)) return false;
        const uint32_t size = SectorSize();
        auto* bytes = static_cast<uint8_t*>(buffer);
        if (m_overlay)
            for (const TableRun& run : *m_overlay)
                for (uint64_t k = 0; k < run.bytes.size() / size; ++k)
                    if (run.lba + k >= lba && run.lba + k < lba + count)
                        std::copy_n(run.bytes.begin() + k * size, size, bytes + (run.lba + k - lba) * size);
        for (uint32_t i = 0; i < count; ++i) m_read[lba + i].assign(bytes + i * size, bytes + (i + 1) * size);
        return true;
    }
    bool Write(uint64_t, uint32_t, const void*) override { return false; }
    const std::map<uint64_t, std::vector<uint8_t>>& Sectors() const { return m_read; }

private:
    const platform::SectorDevice& m_disk;
    const std::vector<TableRun>* m_overlay;
    mutable std::map<uint64_t, std::vector<uint8_t>> m_read;
};

// Reads through to the disk, keeps writes in memory (the newest bytes per sector).
class CapturingDevice : public platform::SectorDevice {
public:
    explicit CapturingDevice(const platform::SectorDevice& disk) : m_disk(disk) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    // Captured sectors are laid over the disk's, so a layout read through this device shows the
    // table as it would be after the write.
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (!m_disk.Read(lba, count, buffer)) return false;
        const uint32_t size = SectorSize();
        for (uint32_t i = 0; i < count; ++i) {
            auto it = m_sectors.find(lba + i);
            if (it != m_sectors.end())
                std::copy(it->second.begin(), it->second.end(), static_cast<uint8_t*>(buffer) + i * size);
        }
        return true;
    }
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override {
        // A layout reaching past the disk's end fails here, during planning, before the disk has
        // changed.
        if (lba + count > SectorCount()) return false;
        const uint32_t size = SectorSize();
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) m_sectors[lba + i].assign(bytes + i * size, bytes + (i + 1) * size);
        return true;
    }
    // The written sectors, in sector order.
    const std::map<uint64_t, std::vector<uint8_t>>& Sectors() const { return m_sectors; }

private:
    const platform::SectorDevice& m_disk;
    std::map<uint64_t, std::vector<uint8_t>> m_sectors;
};

// The extended partition's own entry only encloses the logical ones, so the searches for the
// request's partition skip it.
bool IsContainer(const platform::DiskLayout& layout, const platform::PartitionRecord& p) {
    return layout.style == PARTITION_STYLE_MBR && (p.mbrType == 0x05 || p.mbrType == 0x0F || p.mbrType == 0x85);
}

// Appends a sector to the runs, joining it to the last run when it follows that run's end.
void AddSector(std::vector<TableRun>* runs, uint64_t lba, const std::vector<uint8_t>& bytes, size_t firstOfGroup) {
    // firstOfGroup keeps groups apart: if a group starts at index 2 and the second run ends at
    // sector 9, sector 10 still opens a new run, because joining it would write it with the
    // earlier group.
    const size_t size = bytes.size();
    if (runs->size() > firstOfGroup && runs->back().lba + runs->back().bytes.size() / size == lba)
        runs->back().bytes.insert(runs->back().bytes.end(), bytes.begin(), bytes.end());
    else
        runs->push_back({lba, bytes});
}

// The boot records a reader of the layout visits (MBR; none for GPT).
std::set<uint64_t> ChainOf(const platform::DiskLayout& layout) {
    std::set<uint64_t> chain;
    if (layout.style != PARTITION_STYLE_MBR || layout.extendedStart == 0) return chain;
    chain.insert(layout.extendedStart);
    for (const platform::PartitionRecord& p : layout.partitions)
        if (p.logical) chain.insert(p.ebrLba);
    return chain;
}
}  // namespace

TableState PlanTableRewrite(int imageFd, unsigned sectorSize, const MoveResizeRequest& request,
                            std::vector<TableRun>* runs, int64_t* bootRecord, const std::vector<TableRun>* overlay,
                            std::vector<TableRun>* read) {
    runs->clear();
    if (bootRecord) *bootRecord = -1;
    const int64_t size = platform::DiskImageSize(imageFd);
    if (size <= 0) return TableState::kUnreadable;
    platform::FileSectorDevice file(imageFd, sectorSize, uint64_t(size));
    RecordingDevice disk(file, overlay);
    platform::DiskLayout layout;
    // A layout that came from the backup GPT counts as unreadable, so no new table is planned from
    // it.
    if (platform::ReadDiskLayout(disk, &layout) != ERROR_SUCCESS || layout.usedBackupGpt)
        return TableState::kUnreadable;
    platform::PartitionRecord* mine = nullptr;
    for (platform::PartitionRecord& p : layout.partitions) {
        if (IsContainer(layout, p)) continue;
        // Start and count must both match. Once the entry at the old place is found, a later match
        // of the new place no longer means done; if neither place is listed, the result is
        // kChanged.
        if (int64_t(p.startLba) == request.oldStart && int64_t(p.sectorCount) == request.oldCount) mine = &p;
        if (int64_t(p.startLba) == request.newStart && int64_t(p.sectorCount) == request.newCount && !mine &&
            (request.oldStart != request.newStart || request.oldCount != request.newCount))
            return TableState::kDone;
    }
    if (!mine) return TableState::kChanged;
    const std::set<uint64_t> chainNow = ChainOf(layout);
    const bool logical = mine->logical;
    const uint64_t oldBootRecord = mine->ebrLba;
    // The chain starts at the container's first sector: the first logical partition's boot record
    // stays there wherever the partition goes; any other keeps its distance to its partition.
    if (logical && mine->ebrLba != layout.extendedStart)
        mine->ebrLba = uint64_t(request.newStart) - (mine->startLba - mine->ebrLba);
    // Set after the boot record, whose distance comes from the old start: with the boot record at
    // 10240, old start 12288 and new start 20480, the distance of 2048 puts the boot record at
    // 18432.
    mine->startLba = uint64_t(request.newStart);
    mine->sectorCount = uint64_t(request.newCount);
    CapturingDevice capture(disk);
    const DWORD error = platform::WriteDiskLayout(capture, layout);
    platform::DiskLayout after;
    // Reading the captured table back catches a layout that the writer accepts but the reader
    // would not, while the disk is still untouched.
    if (error != ERROR_SUCCESS || platform::ReadDiskLayout(capture, &after) != ERROR_SUCCESS) {
        CLogWriter::Log("Move: the table with the partition at %lld (%lld sectors) would not be valid (%u)",
                        static_cast<long long>(request.newStart), static_cast<long long>(request.newCount),
                        static_cast<unsigned>(error));
        return TableState::kUnreadable;
    }
    const std::set<uint64_t> chainAfter = ChainOf(after);
    if (logical && bootRecord)
        for (const platform::PartitionRecord& p : after.partitions)
            if (p.logical && int64_t(p.startLba) == request.newStart) *bootRecord = int64_t(p.ebrLba);

    // Fresh sectors first: until the present chain's boot records change, a reader finds the old
    // table whole. The boot record left behind goes last, once no link points at it.
    for (const bool inChain : {false, true}) {
        const size_t group = runs->size();
        for (const auto& [lba, bytes] : capture.Sectors())
            if ((chainNow.count(lba) != 0) == inChain) AddSector(runs, lba, bytes, group);
    }
    const uint64_t newEnd = uint64_t(request.newStart + request.newCount);
    // Cleared only when the new chain does not use the sector, the writer did not rewrite it, and
    // it lies outside the partition's new range. For a move from 12288 to 8192 with 8192 sectors,
    // an old boot record at 10240 lies below newEnd 16384 and now belongs to the partition's data,
    // which zeros would destroy.
    if (logical && !chainAfter.count(oldBootRecord) && !capture.Sectors().count(oldBootRecord) &&
        !(oldBootRecord >= uint64_t(request.newStart) && oldBootRecord < newEnd))
        runs->push_back({oldBootRecord, std::vector<uint8_t>(sectorSize, 0)});
    if (read) {
        read->clear();
        for (const auto& [lba, bytes] : disk.Sectors()) AddSector(read, lba, bytes, 0);
    }
    return TableState::kAsPlanned;
}

bool WriteTableRuns(int imageFd, unsigned sectorSize, const std::vector<TableRun>& runs) {
    const int64_t size = platform::DiskImageSize(imageFd);
    if (size <= 0) return false;
    platform::FileSectorDevice disk(imageFd, sectorSize, uint64_t(size));
    // The first sectors (the MBR, the GPT header) last: until then the old table stays what a
    // reader finds, as the platform's own writer does.
    for (int pass = 0; pass < 2; ++pass)
        for (const TableRun& run : runs) {
            // The test looks at a run's first sector: pass 0 writes the runs from sector 2 up,
            // pass 1 those starting at 0 or 1, each run whole. Within a pass the planned order
            // holds.
            if ((run.lba < 2) != (pass == 1)) continue;
            if (!disk.Write(run.lba, uint32_t(run.bytes.size() / sectorSize), run.bytes.data())) return false;
        }
    if (!disk.Flush()) return false;
    // Reached only after a successful flush; a false return before this can leave part of the runs
    // on the disk.
    platform::NoteTableWritten(disk);
    return true;
}

bool TableIsInPlace(int imageFd, unsigned sectorSize, const std::vector<TableRun>& runs,
                    const MoveResizeRequest& request) {
    const int64_t size = platform::DiskImageSize(imageFd);
    if (size <= 0) return false;
    platform::FileSectorDevice disk(imageFd, sectorSize, uint64_t(size));
    std::vector<uint8_t> bytes;
    for (const TableRun& run : runs) {
        bytes.resize(run.bytes.size());
        if (!disk.Read(run.lba, uint32_t(run.bytes.size() / sectorSize), bytes.data()) || bytes != run.bytes)
            return false;
    }
    // Equal bytes do not show that a reader finds the partition, so the table is parsed as well.
    platform::DiskLayout layout;
    if (platform::ReadDiskLayout(disk, &layout) != ERROR_SUCCESS) return false;
    for (const platform::PartitionRecord& p : layout.partitions)
        if (!IsContainer(layout, p) && int64_t(p.startLba) == request.newStart &&
            int64_t(p.sectorCount) == request.newCount)
            return true;
    return false;
}

}  // namespace panelhost::moveresize
