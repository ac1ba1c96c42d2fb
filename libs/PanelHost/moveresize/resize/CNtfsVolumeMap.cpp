/*
 * Works out which byte ranges of an NTFS volume a resize needs, by reading its on-disk structures
 * directly. Read takes the geometry from the boot sector, then walks the MFT: record 0 gives the
 * run list through which the other records are read, and their non-resident attributes are sorted
 * into metadata, log runs and the cluster bitmap. RangesForResize and UsedRanges then combine
 * these results without further disk access. Run lists are kept as byte ranges relative to the
 * volume's start; ReadVolume adds the volume's offset in the image.
 */
#include "CNtfsVolumeMap.h"

#include <algorithm>
#include <cstring>

#include "FileBytes.h"

namespace panelhost::moveresize {

namespace {
constexpr uint32_t kAttributeList = 0x20;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint64_t kFirstUserRecord = 24;  // records below are the system files and their reserve
constexpr uint64_t kLogFileRecord = 2;
constexpr uint64_t kBitmapRecord = 6;
// The log's head: its two restart pages, whatever their page size.
constexpr uint64_t kLogHeadBytes = 64 * 1024;
constexpr uint64_t kLogProbeBytes = 4096;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Joins ranges that overlap or touch and drops empty ones: (0,8192), (4096,8192), (12288,4096)
// become (0,16384). The sort loses file order, so a run list still needed for mapping file offsets
// must not go through here.
std::vector<CNtfsVolumeMap::Range> Merged(std::vector<CNtfsVolumeMap::Range> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<CNtfsVolumeMap::Range> out;
    for (const auto& r : ranges) {
        if (r.second == 0) continue;
        if (!out.empty() && r.first <= out.back().first + out.back().second)
            out.back().second = std::max(out.back().first + out.back().second, r.first + r.second) - out.back().first;
        else
            out.push_back(r);
    }
    return out;
}
}  // namespace

bool CNtfsVolumeMap::ReadVolume(void* buffer, uint64_t size, uint64_t at) const {
    // Compares by subtraction, because at + size could wrap around for values taken from the disk.
    if (at > m_length || size > m_length - at) return false;
    return ReadAt(m_fd, buffer, size, m_offset + at);
}

bool CNtfsVolumeMap::ReadBootSector() {
    uint8_t boot[512];
    if (!ReadVolume(boot, sizeof boot, 0) || std::memcmp(boot + 3, "NTFS    ", 8) != 0) return false;
    m_sectorBytes = Le16(boot + 0x0B);
    if (m_sectorBytes < 512 || m_sectorBytes > 4096 || (m_sectorBytes & (m_sectorBytes - 1))) return false;
    const uint8_t spc = boot[0x0D];
    const uint32_t sectorsPerCluster = spc <= 0x80 ? spc : 1u << (256 - spc);
    if (sectorsPerCluster == 0 || sectorsPerCluster > 4096) return false;
    m_clusterBytes = m_sectorBytes * sectorsPerCluster;
    m_totalSectors = Get64(boot + 0x28);
    m_mftCluster = Get64(boot + 0x30);
    // A positive value counts clusters per record; a negative one is a power of two in bytes, so
    // 0xF6 is -10 and gives 1024.
    const int8_t perRecord = static_cast<int8_t>(boot[0x40]);
    if (perRecord > 0)
        m_recordBytes = uint32_t(perRecord) * m_clusterBytes;
    else if (perRecord > -31)
        m_recordBytes = 1u << -perRecord;
    else
        return false;
    if (m_recordBytes < 512 || m_recordBytes > 65536 || m_recordBytes % 512) return false;
    m_clusters = m_totalSectors / sectorsPerCluster;
    return m_clusters > 0 && uint64_t(m_totalSectors) * m_sectorBytes <= m_length && m_mftCluster < m_clusters;
}

// Checks and undoes the update sequence in place. The array holds one check value and then the two
// real bytes for the end of each 512-byte piece, so a 1024-byte record has count 3 and tails at
// 510 and 1022. Attributes must not be parsed before this, as the tails still hold the check
// value. Run it once per read: the restored bytes would normally fail a second check.
bool CNtfsVolumeMap::ApplyFixups(uint8_t* record) const {
    if (std::memcmp(record, "FILE", 4) != 0) return false;
    const uint16_t at = Le16(record + 4);
    const uint16_t count = Le16(record + 6);
    if (count < 2 || at + 2u * count > m_recordBytes || (count - 1u) * 512u != m_recordBytes) return false;
    const uint8_t* usa = record + at;
    for (uint32_t i = 1; i < count; ++i) {
        uint8_t* tail = record + i * 512 - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) return false;
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return true;
}

// Appends the runs of a non-resident attribute. Each starts with a byte giving the width of its
// length (low half) and of its offset (high half), and each offset is relative to the previous
// one. Bytes 21 10 00 01 mean 16 clusters at cluster 256; 11 08 F0 after them means 8 clusters at
// 256 - 16 = 240. On false, runs may already hold the earlier ones.
bool CNtfsVolumeMap::ReadAttributeRuns(const uint8_t* attribute, uint32_t length, std::vector<Range>* runs) const {
    const uint16_t runsAt = Le16(attribute + 0x20);
    if (runsAt >= length) return false;
    const uint8_t* p = attribute + runsAt;
    const uint8_t* end = attribute + length;
    int64_t lcn = 0;
    while (p < end && *p) {
        const unsigned lengthBytes = *p & 0x0F;
        const unsigned offsetBytes = *p >> 4;
        ++p;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || p + lengthBytes + offsetBytes > end) return false;
        uint64_t count = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) count |= uint64_t(p[i]) << (8 * i);
        p += lengthBytes;
        if (offsetBytes) {
            int64_t delta = 0;
            for (unsigned i = 0; i < offsetBytes; ++i) delta |= int64_t(p[i]) << (8 * i);
            if (p[offsetBytes - 1] & 0x80) delta -= int64_t(1) << (8 * offsetBytes);  // sign
            p += offsetBytes;
            lcn += delta;
            // Keeps each run inside the volume before it is turned into bytes; the subtraction
            // avoids overflow in lcn + count.
            if (lcn < 0 || uint64_t(lcn) >= m_clusters || count > m_clusters - uint64_t(lcn)) return false;
            runs->emplace_back(uint64_t(lcn) * m_clusterBytes, count * m_clusterBytes);
        }
        // A run without offset is sparse: nothing on the volume.
    }
    return true;
}

// Fills the bitmap from its runs in list order, reading no more than one bit per cluster needs.
// False when the runs or the data size end before the last cluster is covered.
bool CNtfsVolumeMap::ReadBitmap(const std::vector<Range>& bitmapRuns, uint64_t bitmapBytes) {
    m_bitmap.assign(static_cast<size_t>((m_clusters + 7) / 8), 0);
    uint64_t done = 0;
    for (const Range& run : bitmapRuns) {
        const uint64_t take = std::min<uint64_t>(run.second, std::min<uint64_t>(bitmapBytes, m_bitmap.size()) - done);
        if (take && !ReadVolume(m_bitmap.data() + done, take, run.first)) return false;
        done += take;
        if (done >= m_bitmap.size()) break;
    }
    return done >= m_bitmap.size();
}

bool CNtfsVolumeMap::WalkMft() {
    std::vector<uint8_t> record(m_recordBytes);
    if (!ReadVolume(record.data(), m_recordBytes, m_mftCluster * m_clusterBytes) || !ApplyFixups(record.data()))
        return false;
    // $MFT's own data: where every record lies.
    const uint8_t* end = record.data() + m_recordBytes;
    for (const uint8_t* a = record.data() + Le16(record.data() + 0x14); a + 16 <= end;) {
        const uint32_t type = Get32(a), length = Get32(a + 4);
        if (type == kEnd || length < 16 || a + length > end) break;
        // With an attribute list, further runs may lie in other records, which cannot be located
        // before the MFT's run list is complete.
        if (type == kAttributeList) return false;
        if (type == kData && a[8] && a[9] == 0) {
            if (!ReadAttributeRuns(a, length, &m_mftRuns)) return false;
            m_mftBytes = Get64(a + 0x30);
        }
        a += length;
    }
    if (m_mftRuns.empty() || m_mftBytes < 16ull * m_recordBytes) return false;

    std::vector<Range> bitmapRuns;
    uint64_t bitmapBytes = 0;
    std::vector<uint8_t> residentBitmap;
    std::vector<uint8_t> chunk;
    uint64_t number = 0;
    const uint64_t records = m_mftBytes / m_recordBytes;
    for (const Range& run : m_mftRuns) {
        for (uint64_t at = 0; at < run.second && number < records;) {
            const uint64_t take = std::min<uint64_t>(run.second - at, uint64_t(256) * m_recordBytes);
            chunk.resize(static_cast<size_t>(take));
            if (!ReadVolume(chunk.data(), take, run.first + at)) return false;
            for (uint64_t r = 0; r + m_recordBytes <= take && number < records; r += m_recordBytes, ++number) {
                uint8_t* rec = chunk.data() + r;
                // The flags lie outside the bytes the update sequence replaces, so they can be
                // tested before the fixups.
                const bool inUse = std::memcmp(rec, "FILE", 4) == 0 && (Le16(rec + 0x16) & 1);
                if (!inUse) continue;
                if (!ApplyFixups(rec)) return false;
                const uint64_t base = Get64(rec + 0x20) & 0xFFFFFFFFFFFFull;
                // An extension record counts as part of its base record: one numbered 40 with base
                // 2 holds log data, not a user file's. A base of 0 is read as none; extensions of
                // record 0 itself do not arise, since an attribute list there has already ended
                // the walk.
                const uint64_t owner = base ? base : number;
                const uint8_t* recEnd = rec + m_recordBytes;
                for (const uint8_t* a = rec + Le16(rec + 0x14); a + 16 <= recEnd;) {
                    const uint32_t type = Get32(a), length = Get32(a + 4);
                    if (type == kEnd || length < 16 || a + length > recEnd) break;
                    // Covers named streams as well, so none of a user file's data is collected,
                    // while its other non-resident attributes are.
                    const bool fileData = type == kData && owner >= kFirstUserRecord;
                    if (owner == kBitmapRecord && type == kData && a[9] == 0) {
                        if (a[8]) {
                            if (!ReadAttributeRuns(a, length, &bitmapRuns)) return false;
                            bitmapBytes = Get64(a + 0x30);
                        } else {
                            const uint32_t size = Get32(a + 0x10);
                            const uint16_t valueAt = Le16(a + 0x14);
                            if (valueAt + uint64_t(size) > length) return false;
                            residentBitmap.assign(a + valueAt, a + valueAt + size);
                        }
                    }
                    const bool logData = owner == kLogFileRecord && type == kData && a[9] == 0;
                    if (logData && a[8]) {
                        if (!ReadAttributeRuns(a, length, &m_logRuns)) return false;
                        m_logBytes = Get64(a + 0x30);
                    } else if (a[8] && !fileData && !ReadAttributeRuns(a, length, &m_metadata)) {
                        return false;
                    }
                    a += length;
                }
            }
            at += take;
        }
    }
    // The walk has already met these runs in record 0; merging removes the repetition. m_mftRuns
    // itself stays unsorted.
    m_metadata.insert(m_metadata.end(), m_mftRuns.begin(), m_mftRuns.end());
    m_metadata = Merged(m_metadata);
    if (!residentBitmap.empty()) {
        m_bitmap = residentBitmap;
        m_bitmap.resize(static_cast<size_t>((m_clusters + 7) / 8), 0);
        return true;
    }
    return !bitmapRuns.empty() && ReadBitmap(bitmapRuns, bitmapBytes);
}

// Call once per object: the run lists are appended to and not cleared first.
bool CNtfsVolumeMap::Read() { return ReadBootSector() && WalkMft(); }

// Lowest bit first: cluster 10 is bit 2 of byte 1. Clusters past the bitmap count as free.
bool CNtfsVolumeMap::IsUsed(uint64_t cluster) const {
    return cluster / 8 < m_bitmap.size() && (m_bitmap[cluster / 8] >> (cluster % 8)) & 1;
}

void CNtfsVolumeMap::AddBootSectors(std::vector<Range>* ranges) const {
    ranges->emplace_back(0, std::max<uint64_t>(m_clusterBytes, 8192));
    // The backup lies just after the sectors the volume counts, so it is added only when the
    // partition has room for it: 2048000 sectors of 512 bytes need a length of at least 2048001
    // sectors.
    const uint64_t backup = m_totalSectors * m_sectorBytes;
    if (backup + m_sectorBytes <= m_length) ranges->emplace_back(backup, m_sectorBytes);
}

void CNtfsVolumeMap::AddLogProbes(std::vector<Range>* ranges) const {
    // File offsets of the log that are read for what they hold: the head, then one block at
    // each power of two (where a restart page may lie); the rest is only overwritten.
    std::vector<Range> wanted{{0, kLogHeadBytes}};
    // For a 4 MiB log this adds six probes, at 64, 128, 256 and 512 KiB and at 1 and 2 MiB.
    for (uint64_t at = kLogHeadBytes; at < m_logBytes; at <<= 1) wanted.emplace_back(at, kLogProbeBytes);
    for (const Range& want : wanted) {
        uint64_t fileAt = 0;
        // Maps a file range to the volume, splitting it where it crosses runs; fileAt is the file
        // offset at which the run begins. If the first run is 96 KiB long, the probe at 128 KiB
        // lands 32 KiB into the second.
        for (const Range& run : m_logRuns) {
            const uint64_t from = std::max(want.first, fileAt);
            const uint64_t to = std::min(want.first + want.second, fileAt + run.second);
            if (from < to) ranges->emplace_back(run.first + (from - fileAt), to - from);
            fileAt += run.second;
        }
    }
}

std::vector<CNtfsVolumeMap::Range> CNtfsVolumeMap::RangesForResize(uint64_t newBytes) const {
    std::vector<Range> ranges = m_metadata;
    AddBootSectors(&ranges);
    AddLogProbes(&ranges);
    // Rounds down, so a cluster cut by the new end counts as moved: 10000000 bytes with 4096-byte
    // clusters gives 2441. When the volume grows, this reaches m_clusters or more and the loop
    // adds nothing.
    const uint64_t firstMoved = newBytes / m_clusterBytes;
    for (uint64_t c = firstMoved; c < m_clusters;) {
        if (!IsUsed(c)) {
            ++c;
            continue;
        }
        uint64_t e = c;
        while (e < m_clusters && IsUsed(e)) ++e;
        ranges.emplace_back(c * m_clusterBytes, (e - c) * m_clusterBytes);
        c = e;
    }
    return Merged(ranges);
}

// Goes by the bitmap's bits from cluster 0 on instead of by attributes, so file data and the log
// are taken in whole.
std::vector<CNtfsVolumeMap::Range> CNtfsVolumeMap::UsedRanges() const {
    std::vector<Range> ranges;
    AddBootSectors(&ranges);
    for (uint64_t c = 0; c < m_clusters;) {
        if (!IsUsed(c)) {
            ++c;
            continue;
        }
        uint64_t e = c;
        while (e < m_clusters && IsUsed(e)) ++e;
        ranges.emplace_back(c * m_clusterBytes, (e - c) * m_clusterBytes);
        c = e;
    }
    return Merged(ranges);
}

}  // namespace panelhost::moveresize
