#include "LostFileSystems.h"

#include <unistd.h>

#include <atomic>

#include "ItemFacts.h"
#include "LostPartitionScan.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace panelhost {

namespace {
// Reads of a few KB each: a file system at any 1 MB boundary of the first ~400 MB of empty
// space is found, however large the disk.
constexpr int kReadBudget = 512;

// The disk as the search reads it, asking the search to stop once the reads are spent.
class BudgetedDevice : public platform::SectorDevice {
public:
    BudgetedDevice(const platform::SectorDevice& disk, std::atomic<bool>* stop) : m_disk(disk), m_stop(stop) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (++m_reads >= kReadBudget) m_stop->store(true);
        return m_disk.Read(lba, count, buffer);
    }
    bool Write(uint64_t, uint32_t, const void*) override { return false; }

private:
    const platform::SectorDevice& m_disk;
    std::atomic<bool>* m_stop;
    mutable int m_reads = 0;
};
}  // namespace

int LostFileSystemsOn(IManagerItem* disk) {
    platform::DiskRecord record;
    const int number = disk ? DiskNumberOf(disk) : -1;
    if (number < 0 || !platform::FindDisk(number, &record)) return 0;
    const int fd = platform::OpenDiskImage(record, false);
    if (fd < 0) return 0;
    const int64_t size = platform::DiskImageSize(fd);
    int found = 0;
    if (size >= int64_t(record.sectorSize) * 2) {
        platform::FileSectorDevice device(fd, record.sectorSize, uint64_t(size));
        platform::DiskLayout table;
        const bool tableRead = platform::ReadDiskLayout(device, &table) == ERROR_SUCCESS;
        std::atomic<bool> stop{false};
        const BudgetedDevice budgeted(device, &stop);
        for (const LostPartition& row : SearchDisk(budgeted, tableRead ? &table : nullptr, nullptr, &stop))
            if (!row.inTable && !row.fileSystem.isEmpty()) ++found;
    }
    ::close(fd);
    return found;
}

}  // namespace panelhost
