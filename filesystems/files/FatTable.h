// CFatTable: the layout and the allocation table of a FAT12/16/32 file system read where it lies,
// for writing files into it: where its areas lie, which clusters are free, taking free clusters
// in runs and chaining them, and the changed table sectors written to every copy of the table
// (one active copy where FAT32's mirroring is off). The table is read in pages held only while
// they are changed or recently read, so memory follows what is written, not the volume's size.
// Nothing read is trusted: the boot sector must describe a volume inside the range.
// One thread; the device outlives the table.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "writer/device/IRangeDevice.h"

namespace copyfiles {

struct FatLayout {
    int bits = 0;  // 12, 16 or 32
    uint32_t sectorBytes = 0, clusterBytes = 0, clusters = 0, rootCluster = 0, rootEntries = 0;
    uint32_t fats = 0, fsInfoSector = 0;
    int activeFat = -1;  // -1: every copy is written
    uint64_t fatAt = 0, fatBytes = 0, rootAt = 0, rootBytes = 0, dataAt = 0;
    uint64_t ClusterAt(uint32_t cluster) const { return dataAt + uint64_t(cluster - 2) * clusterBytes; }
};

// Reads the boot sector; false with the reason when it does not describe a FAT volume in the device.
bool ReadFatLayout(inplace::IRangeDevice& device, FatLayout* layout, QString* why);

class CFatTable {
public:
    static constexpr uint32_t kEnd = 0xFFFFFFFF;  // the end of a chain, whatever the width

    CFatTable(inplace::IRangeDevice& device, const FatLayout& layout) : m_device(device), m_layout(layout) {}
    CFatTable(const CFatTable&) = delete;
    CFatTable& operator=(const CFatTable&) = delete;

    // The next cluster of a chain (kEnd at its end; 0 when free). False when the table cannot be read.
    bool Get(uint32_t cluster, uint32_t* value);
    bool Set(uint32_t cluster, uint32_t value);
    // Counts the free clusters (the whole table is read once); the count is kept up to date by Take.
    bool CountFree(uint32_t* free);
    uint32_t FreeClusters() const { return m_free; }
    // Takes `count` free clusters, in as few runs as the free space allows, from the last cluster
    // taken on, chained after `after` (0: a new chain) and ended; *runs gets (first, length) of
    // each run. False when they are not there or the table cannot be read.
    bool Take(uint32_t count, uint32_t after, std::vector<std::pair<uint32_t, uint32_t>>* runs);
    uint32_t NextFreeHint() const { return m_cursor; }
    // The changed table bytes as (offset, bytes) spans for every written copy of the table.
    void ChangedSpans(std::vector<std::pair<uint64_t, std::vector<uint8_t>>>* spans) const;

private:
    static constexpr uint32_t kPage = 64 << 10;
    struct Page {
        std::vector<uint8_t> bytes;
        bool changed = false;
    };
    uint8_t* Byte(uint64_t at, bool change);

    inplace::IRangeDevice& m_device;
    FatLayout m_layout;
    std::map<uint64_t, Page> m_pages;  // page index -> bytes
    // The page Byte looked up last: a chain's entries lie side by side, most in one page.
    uint64_t m_lastIndex = UINT64_MAX;
    Page* m_lastPage = nullptr;
    uint32_t m_free = 0;
    uint32_t m_cursor = 2;
    bool m_atFirstFree = false;  // CountFree moved m_cursor to the first free cluster; none taken since
};

}  // namespace copyfiles
