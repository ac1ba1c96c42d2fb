// CSectorOverlay: sector writes a conversion plans, held in memory over the disk's own sector
// access until Commit writes them. Reads see the held sectors over the disk's, so steps that
// read, change and write sectors can be laid out before anything reaches the disk, and each
// sector is read from the disk once. A stack object of one run, on the run's thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "MomObject.h"

class CSectorOverlay final : public IStorageDevice {
public:
    using Interfaces = MomInterfaces<IStorageDevice>;
    explicit CSectorOverlay(IStorageDevice* disk) : m_disk(disk) {}

    // IObject: a stack object (counting does nothing).
    IObject* GetInterface(const char* name) override { return MomQueryInterface<CSectorOverlay>(this, name); }
    uint32_t ReleaseImpl() override { return 1; }
    uint32_t AddRefImpl() override { return 1; }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "CSectorOverlay"; }

    unsigned GetSectorSize() override { return m_disk ? m_disk->GetSectorSize() : 0; }
    unsigned ReadSectors(void* buffer, int64_t firstSector, unsigned count) override;
    unsigned WriteSectors(const void* buffer, int64_t firstSector, unsigned count) override;

    // The held sectors as runs of (first sector, count), in ascending order.
    std::vector<std::pair<int64_t, unsigned>> Runs() const;
    // Writes the held sectors to the disk, run by run; false at the first failed write.
    bool Commit();

private:
    IStorageDevice* m_disk;
    std::map<int64_t, std::vector<uint8_t>> m_sectors;
};
