#include "TableRewrite.h"

#include <unistd.h>

#include <map>

#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace panelhost::moveresize {

namespace {
// Reads through to the disk, keeps writes in memory (the newest bytes per sector).
class CapturingDevice : public platform::SectorDevice {
public:
    explicit CapturingDevice(const platform::SectorDevice& disk) : m_disk(disk) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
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
        if (lba + count > SectorCount()) return false;
        const uint32_t size = SectorSize();
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) m_sectors[lba + i].assign(bytes + i * size, bytes + (i + 1) * size);
        return true;
    }
    // The written sectors as runs of neighbouring sectors.
    std::vector<TableRun> Runs() const {
        std::vector<TableRun> runs;
        for (const auto& [lba, bytes] : m_sectors) {
            if (!runs.empty() && runs.back().lba + runs.back().bytes.size() / SectorSize() == lba)
                runs.back().bytes.insert(runs.back().bytes.end(), bytes.begin(), bytes.end());
            else
                runs.push_back({lba, bytes});
        }
        return runs;
    }

private:
    const platform::SectorDevice& m_disk;
    std::map<uint64_t, std::vector<uint8_t>> m_sectors;
};

bool IsContainer(const platform::DiskLayout& layout, const platform::PartitionRecord& p) {
    return layout.style == PARTITION_STYLE_MBR && (p.mbrType == 0x05 || p.mbrType == 0x0F || p.mbrType == 0x85);
}
}  // namespace

TableState PlanTableRewrite(int imageFd, unsigned sectorSize, const MoveResizeRequest& request,
                            std::vector<TableRun>* runs) {
    runs->clear();
    const int64_t size = platform::DiskImageSize(imageFd);
    if (size <= 0) return TableState::kUnreadable;
    platform::FileSectorDevice disk(imageFd, sectorSize, uint64_t(size));
    platform::DiskLayout layout;
    if (platform::ReadDiskLayout(disk, &layout) != ERROR_SUCCESS || layout.usedBackupGpt)
        return TableState::kUnreadable;
    platform::PartitionRecord* mine = nullptr;
    for (platform::PartitionRecord& p : layout.partitions) {
        if (IsContainer(layout, p)) continue;
        if (int64_t(p.startLba) == request.oldStart && int64_t(p.sectorCount) == request.oldCount) mine = &p;
        if (int64_t(p.startLba) == request.newStart && int64_t(p.sectorCount) == request.newCount && !mine &&
            (request.oldStart != request.newStart || request.oldCount != request.newCount))
            return TableState::kDone;
    }
    if (!mine) return TableState::kChanged;
    if (mine->logical) mine->ebrLba = uint64_t(request.newStart) - (mine->startLba - mine->ebrLba);
    mine->startLba = uint64_t(request.newStart);
    mine->sectorCount = uint64_t(request.newCount);
    CapturingDevice capture(disk);
    const DWORD error = platform::WriteDiskLayout(capture, layout);
    if (error != ERROR_SUCCESS) {
        CLogWriter::Log("Move: the table with the partition at %lld (%lld sectors) would not be valid (%u)",
                        static_cast<long long>(request.newStart), static_cast<long long>(request.newCount),
                        static_cast<unsigned>(error));
        return TableState::kUnreadable;
    }
    *runs = capture.Runs();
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
            if ((run.lba < 2) != (pass == 1)) continue;
            if (!disk.Write(run.lba, uint32_t(run.bytes.size() / sectorSize), run.bytes.data())) return false;
        }
    if (!disk.Flush()) return false;
    platform::NoteTableWritten(disk);
    return true;
}

}  // namespace panelhost::moveresize
