/*
 * Turns the boot sector into a layout checked against the device's length, then serves the
 * allocation table from pages held in memory. Get, Set and CountFree reach table bytes through
 * Byte, which loads a page when it is first needed and marks it when it is to be changed; Take is
 * built on Get and Set. Nothing here writes to the device: changes gather in the pages until the
 * caller fetches them with ChangedSpans. CountFree has to run before Take, because the free count
 * starts at 0 and Take refuses to go beyond it.
 */
#include "FatTable.h"

#include <algorithm>

namespace copyfiles {

namespace {

uint32_t U16(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8; }
uint32_t U32(const uint8_t* at) { return U16(at) | U16(at + 2) << 16; }

// Leaves a reason that is already in why, so the first one set is the one reported.
bool Fail(const QString& reason, QString* why) {
    if (why && why->isEmpty()) *why = reason;
    return false;
}

// Byte drops the unchanged pages once there are more than this many, so at most 33 of them (a
// little over 2 MiB) are held at a time.
constexpr size_t kCleanPagesKept = 32;

}  // namespace

bool ReadFatLayout(inplace::IRangeDevice& device, FatLayout* layout, QString* why) {
    uint8_t boot[512];
    if (!device.ReadAt(0, boot, sizeof boot)) return Fail(QStringLiteral("the FAT boot sector cannot be read"), why);
    FatLayout l;
    l.sectorBytes = U16(boot + 11);
    const uint32_t clusterSectors = boot[13], reserved = U16(boot + 14);
    l.fats = boot[16];
    l.rootEntries = U16(boot + 17);
    // The 16-bit counts of sectors and of sectors per table apply unless they are 0; then the
    // 32-bit fields hold them.
    const uint64_t sectors = U16(boot + 19) ? U16(boot + 19) : U32(boot + 32);
    const uint64_t fatSectors = U16(boot + 22) ? U16(boot + 22) : U32(boot + 36);
    // n & (n - 1) is 0 only for a power of two: 8 & 7 is 0, 6 & 5 is 4. The checks for zero also
    // keep the divisions below from dividing by 0.
    const bool sane =
        (l.sectorBytes == 512 || l.sectorBytes == 1024 || l.sectorBytes == 2048 || l.sectorBytes == 4096) &&
        clusterSectors && !(clusterSectors & (clusterSectors - 1)) && reserved && l.fats && l.fats <= 4 && fatSectors &&
        sectors * l.sectorBytes <= device.Length();
    if (!sane) return Fail(QStringLiteral("the FAT boot sector does not describe a FAT file system"), why);
    l.clusterBytes = l.sectorBytes * clusterSectors;
    l.fatAt = uint64_t(reserved) * l.sectorBytes;
    l.fatBytes = fatSectors * l.sectorBytes;
    l.rootAt = l.fatAt + l.fats * l.fatBytes;
    // Rounded up to whole sectors: 100 entries are 3200 bytes, which take 7 sectors of 512, or
    // 3584 bytes. With 0 entries the data area follows the tables directly.
    l.rootBytes = (uint64_t(l.rootEntries) * 32 + l.sectorBytes - 1) / l.sectorBytes * l.sectorBytes;
    l.dataAt = l.rootAt + l.rootBytes;
    if (l.dataAt >= sectors * l.sectorBytes) return Fail(QStringLiteral("the FAT file system has no data area"), why);
    const uint64_t clusters = (sectors * l.sectorBytes - l.dataAt) / l.clusterBytes;
    // The width follows from the cluster count alone: 4084 clusters give 12 bits, 4085 give 16 and
    // 65525 give 32. The next check then requires a fixed root area for 12 and 16 bits and none
    // for 32.
    l.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if ((l.bits == 32) != (l.rootEntries == 0) || clusters > 0x0FFFFFF5)
        return Fail(QStringLiteral("the FAT boot sector does not describe a FAT file system"), why);
    // Clusters are numbered from 2, so the table has two entries more than there are clusters:
    // 5000 clusters at 16 bits need 10004 bytes.
    if ((clusters + 2) * l.bits / 8 > l.fatBytes)
        return Fail(QStringLiteral("the FAT is smaller than its clusters need"), why);
    l.clusters = uint32_t(clusters);
    if (l.bits == 32) {
        l.rootCluster = U32(boot + 44) & 0x0FFFFFFF;
        if (l.rootCluster < 2 || l.rootCluster >= l.clusters + 2)
            return Fail(QStringLiteral("the FAT32 root folder lies outside the volume"), why);
        l.fsInfoSector = U16(boot + 48);
        if (l.fsInfoSector >= reserved) l.fsInfoSector = 0;
        const uint32_t flags = U16(boot + 40);
        if (flags & 0x80) {
            l.activeFat = int(flags & 0x0F);
            if (uint32_t(l.activeFat) >= l.fats)
                return Fail(QStringLiteral("the FAT32 boot sector names a table it does not have"), why);
        }
    }
    *layout = l;
    return true;
}

// Returns a pointer to one table byte inside its page, or null past the table's end or when the
// page cannot be read. Byte 70000 is offset 4464 of page 1. A pointer into an unchanged page holds
// only until the next call, which may drop that page; changed pages stay. Map nodes do not move,
// so m_lastPage survives the loading of other pages.
uint8_t* CFatTable::Byte(uint64_t at, bool change) {
    if (at >= m_layout.fatBytes) return nullptr;
    const uint64_t index = at / kPage;
    if (index == m_lastIndex) {
        if (change) m_lastPage->changed = true;
        return m_lastPage->bytes.data() + (at - index * kPage);
    }
    auto page = m_pages.find(index);
    if (page == m_pages.end()) {
        m_lastIndex = UINT64_MAX;  // its page may go now
        size_t clean = 0;
        for (const auto& [i, p] : m_pages) clean += p.changed ? 0 : 1;
        if (clean > kCleanPagesKept)
            for (auto it = m_pages.begin(); it != m_pages.end();)
                it = it->second.changed ? std::next(it) : m_pages.erase(it);
        Page fresh;
        // The last page ends with the table: of 100000 bytes, page 1 holds 34464.
        fresh.bytes.resize(size_t(std::min<uint64_t>(kPage, m_layout.fatBytes - index * kPage)));
        const uint64_t copy = m_layout.activeFat < 0 ? 0 : uint64_t(m_layout.activeFat);
        if (!m_device.ReadAt(m_layout.fatAt + copy * m_layout.fatBytes + index * kPage, fresh.bytes.data(),
                             fresh.bytes.size()))
            return nullptr;
        page = m_pages.emplace(index, std::move(fresh)).first;
    }
    if (change) page->second.changed = true;
    m_lastIndex = index;
    m_lastPage = &page->second;
    return page->second.bytes.data() + (at - index * kPage);
}

bool CFatTable::Get(uint32_t cluster, uint32_t* value) {
    if (cluster < 2 || cluster >= m_layout.clusters + 2) return false;
    const int bits = m_layout.bits;
    // A 12-bit entry starts at one and a half times its number: cluster 4 at byte 6, cluster 5 at
    // byte 7. They share byte 7, so an even cluster takes the low 12 bits of its two bytes and an
    // odd one the high 12.
    const uint64_t at = bits == 12 ? uint64_t(cluster) + cluster / 2 : uint64_t(cluster) * uint64_t(bits / 8);
    uint8_t bytes[4] = {};
    for (int i = 0; i < (bits == 32 ? 4 : 2); ++i) {
        const uint8_t* b = Byte(at + uint64_t(i), false);
        if (!b) return false;
        bytes[i] = *b;
    }
    uint32_t v = 0;
    if (bits == 32) {
        v = U32(bytes) & 0x0FFFFFFF;
        if (v >= 0x0FFFFFF8) v = kEnd;
    } else if (bits == 16) {
        v = U16(bytes);
        if (v >= 0xFFF8) v = kEnd;
    } else {
        v = (cluster & 1) ? U16(bytes) >> 4 : U16(bytes) & 0xFFF;
        if (v >= 0xFF8) v = kEnd;
    }
    *value = v;
    return true;
}

bool CFatTable::Set(uint32_t cluster, uint32_t value) {
    if (cluster < 2 || cluster >= m_layout.clusters + 2) return false;
    // Without this, a cluster freed below the cursor would leave m_atFirstFree claiming a first
    // free cluster that no longer is the first.
    if (value == 0 && m_atFirstFree) m_cursor = std::min(m_cursor, cluster);  // still the first free
    const int bits = m_layout.bits;
    if (bits == 32) {
        const uint32_t v = value == kEnd ? 0x0FFFFFFF : value & 0x0FFFFFFF;
        for (int i = 0; i < 4; ++i) {
            uint8_t* b = Byte(uint64_t(cluster) * 4 + uint64_t(i), true);
            if (!b) return false;
            *b = i == 3 ? uint8_t((*b & 0xF0) | (v >> 24)) : uint8_t(v >> (8 * i));  // the top bits are kept
        }
        return true;
    }
    if (bits == 16) {
        const uint32_t v = value == kEnd ? 0xFFFF : value;
        for (int i = 0; i < 2; ++i) {
            uint8_t* b = Byte(uint64_t(cluster) * 2 + uint64_t(i), true);
            if (!b) return false;
            *b = uint8_t(v >> (8 * i));
        }
        return true;
    }
    // The neighbour's half of the shared byte must survive. Writing 0xABC to cluster 5 puts C in
    // the high half of byte 7 and AB in byte 8; for cluster 4, BC goes in byte 6 and A in the low
    // half of byte 7.
    const uint32_t v = value == kEnd ? 0xFFF : value & 0xFFF;
    const uint64_t at = uint64_t(cluster) + cluster / 2;
    uint8_t* low = Byte(at, true);
    if (!low) return false;
    *low = (cluster & 1) ? uint8_t((*low & 0x0F) | ((v << 4) & 0xF0)) : uint8_t(v);
    uint8_t* high = Byte(at + 1, true);
    if (!high) return false;
    *high = (cluster & 1) ? uint8_t(v >> 4) : uint8_t((*high & 0xF0) | (v >> 8));
    return true;
}

bool CFatTable::CountFree(uint32_t* free) {
    uint32_t count = 0, first = 0;  // the first free cluster
    if (m_layout.bits == 12) {
        for (uint32_t cluster = 2; cluster < m_layout.clusters + 2; ++cluster) {
            uint32_t value = 0;
            if (!Get(cluster, &value)) return false;
            if (value == 0 && !count++) first = cluster;
        }
    } else {
        // FAT16 and FAT32 entries never straddle a page: read page by page, entry by entry.
        const uint64_t width = uint64_t(m_layout.bits / 8);
        const uint64_t end = (uint64_t(m_layout.clusters) + 2) * width;
        // The inner loop below walks a raw pointer without Byte's bounds check, so the entries
        // must all lie within the table.
        if (end > m_layout.fatBytes) return false;
        for (uint64_t at = 2 * width; at < end;) {
            const uint8_t* bytes = Byte(at, false);
            if (!bytes) return false;
            const uint64_t pageEnd = std::min(end, (at / kPage + 1) * kPage);
            for (; at < pageEnd; at += width, bytes += width)
                if ((width == 4 ? U32(bytes) & 0x0FFFFFFF : U16(bytes)) == 0 && !count++) first = uint32_t(at / width);
        }
    }
    m_free = count;
    *free = count;
    // Before any was taken, the search for free clusters begins at the first: those before it are
    // in use (skipping them one by one took as long as the table is long, at every Take).
    if (m_cursor == 2 && first) {
        m_cursor = first;
        m_atFirstFree = true;
    }
    return true;
}

// With the cursor at 5 and clusters 5, 6 and 9 free, taking 3 gives the runs (5, 2) and (9, 1),
// the chain 5, 6, 9, end, and a cursor at 10. A count of 0 just ends the chain at `after`, and
// fails when `after` is 0 too.
bool CFatTable::Take(uint32_t count, uint32_t after, std::vector<std::pair<uint32_t, uint32_t>>* runs) {
    runs->clear();
    if (count > m_free) return false;
    uint32_t previous = after, taken = 0, cluster = m_cursor;
    // One pass visits a cluster at most once. That matters because the cluster taken last still
    // reads as free until the next one is linked to it.
    for (uint32_t scanned = 0; taken < count && scanned < m_layout.clusters; ++scanned, ++cluster) {
        if (cluster < 2 || cluster >= m_layout.clusters + 2) cluster = 2;
        uint32_t value = 0;
        if (!Get(cluster, &value)) return false;
        if (value != 0) continue;
        if (previous && !Set(previous, cluster)) return false;
        if (!runs->empty() && runs->back().first + runs->back().second == cluster)
            ++runs->back().second;
        else
            runs->emplace_back(cluster, 1);
        previous = cluster;
        ++taken;
    }
    if (taken < count || !previous || !Set(previous, kEnd)) return false;
    m_free -= count;
    m_cursor = cluster;
    m_atFirstFree = false;
    return true;
}

// Appends whole pages, not single entries, and leaves them marked, so a later call returns them
// again. With two mirrored tables one changed page gives two spans holding the same bytes.
void CFatTable::ChangedSpans(std::vector<std::pair<uint64_t, std::vector<uint8_t>>>* spans) const {
    for (const auto& [index, page] : m_pages) {
        if (!page.changed) continue;
        for (uint32_t copy = 0; copy < m_layout.fats; ++copy)
            if (m_layout.activeFat < 0 || int(copy) == m_layout.activeFat)
                spans->emplace_back(m_layout.fatAt + copy * m_layout.fatBytes + index * kPage, page.bytes);
    }
}

}  // namespace copyfiles
