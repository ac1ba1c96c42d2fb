/*
 * Decodes the on-disk structures of FAT and NTFS volumes: the geometry in the boot sector, single
 * FAT entries, and the NTFS cluster bitmap and volume label. A geometry reader must succeed first,
 * because the later NTFS steps compute offsets and buffer sizes from its result without checking
 * them again. NTFS data then comes through the caller's Reader at byte offsets from the start of
 * the volume. Lengths and offsets found on disk are compared with their container before use, and
 * a structure that does not fit ends the call with false.
 */
#include "FsLayouts.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace fsmaps {

namespace {

// Where the bytes of $Bitmap's data lie: whole clusters from the start of the volume, or,
// for a tiny volume, in the record itself.
struct BitmapPlace {
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // first cluster, cluster count
    std::vector<uint8_t> resident;
    // Chooses between the two members above; a resident value may be empty, so emptiness cannot
    // tell them apart.
    bool isResident = false;
};

// Undoes the update sequence of a multi-sector record; false when a sector was torn.
bool ApplyFixups(std::vector<uint8_t>& record) {
    const size_t usaOffset = Le16(&record[4]), usaCount = Le16(&record[6]);
    // The array holds the check value plus one saved pair per 512 bytes, so a 1024-byte record has
    // a count of 3. The stride is 512 whatever the volume's sector size.
    if (usaCount != record.size() / 512 + 1 || usaOffset < 0x28 || usaOffset + 2 * usaCount > record.size())
        return false;
    const uint16_t usn = Le16(&record[usaOffset]);
    for (size_t i = 1; i < usaCount; ++i) {
        // The last two bytes of each 512 were replaced by the check value when written; the real
        // ones are in the array. In a 1024-byte record the tails lie at 510 and 1022.
        uint8_t* tail = &record[i * 512 - 2];
        if (Le16(tail) != usn) return false;
        tail[0] = record[usaOffset + 2 * i];
        tail[1] = record[usaOffset + 2 * i + 1];
    }
    return true;
}

// The runs of a non-resident attribute's mapping pairs between at and end; false for a
// malformed or sparse list or one that leaves the volume's clusters.
bool DecodeRuns(const uint8_t* at, const uint8_t* end, uint64_t clusters, BitmapPlace* place) {
    int64_t lcn = 0;
    // Each run is a header byte, a length and a signed distance from the previous run's start.
    // Bytes 21 18 34 56 give 0x18 clusters at 0x5634; a following 11 08 F0 gives 8 clusters at
    // 0x5624, since F0 is -16.
    while (at < end && *at != 0) {
        const unsigned lengthBytes = *at & 0x0F, offsetBytes = *at >> 4;
        ++at;
        // An offset size of 0 marks a sparse run, which has no place on disk. The size test
        // precedes the reads below.
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8 ||
            size_t(end - at) < lengthBytes + offsetBytes)
            return false;
        uint64_t length = 0, delta = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) length |= uint64_t(at[i]) << (8 * i);
        at += lengthBytes;
        for (unsigned i = 0; i < offsetBytes; ++i) delta |= uint64_t(at[i]) << (8 * i);
        // Extends the sign of a short distance. Eight bytes need no extension, and a shift by 64
        // would be undefined.
        if (offsetBytes < 8 && (at[offsetBytes - 1] & 0x80)) delta |= ~uint64_t(0) << (8 * offsetBytes);
        at += offsetBytes;
        // The order matters: lcn must be known to be non-negative and below clusters before the
        // subtraction, which would otherwise wrap.
        if (__builtin_add_overflow(lcn, int64_t(delta), &lcn) || lcn < 0 || uint64_t(lcn) >= clusters ||
            length > clusters - uint64_t(lcn))
            return false;
        place->runs.emplace_back(uint64_t(lcn), length);
    }
    return true;
}

// Finds the unnamed data attribute of $Bitmap (MFT record 6; records 0 to 15 lie in the
// MFT's first run).
bool FindBitmap(const Reader& read, const NtfsGeometry& g, BitmapPlace* place) {
    std::vector<uint8_t> record(g.recordBytes);
    // The signature is checked before the fixups, and the flag at 0x16 says whether the record is
    // in use.
    if (!read(int64_t(g.mftCluster * g.clusterBytes + 6 * g.recordBytes), record.data(), record.size()) ||
        std::memcmp(record.data(), "FILE", 4) != 0 || !ApplyFixups(record) || !(Le16(&record[0x16]) & 1))
        return false;
    // The used size comes from disk, so it is capped at the bytes really read.
    const size_t inUse = std::min<size_t>(Le32(&record[0x18]), record.size());
    for (size_t at = Le16(&record[0x14]); at + 24 <= inUse;) {
        const uint8_t* attribute = &record[at];
        const uint32_t type = Le32(attribute), length = Le32(attribute + 4);
        // A length of at least 24 also guarantees that the walk advances. The end marker normally
        // sits in the last 8 bytes in use, where the loop has already stopped.
        if (type == 0xFFFFFFFFu || length < 24 || length > inUse - at) return false;
        at += length;
        if (type != 0x80 || attribute[9] != 0) continue;  // the unnamed data attribute only
        if (attribute[8] == 0) {
            const uint32_t valueLength = Le32(attribute + 0x10), valueOffset = Le16(attribute + 0x14);
            if (valueOffset > length || valueLength > length - valueOffset) return false;
            place->isResident = true;
            place->resident.assign(attribute + valueOffset, attribute + valueOffset + valueLength);
            return true;
        }
        // Only a piece starting at cluster 0 of the data is taken. If the runs continue in another
        // record, ReadNtfsBitmap comes up short and returns false.
        return length >= 0x40 && Le64(attribute + 0x10) == 0 && Le16(attribute + 0x20) < length &&
               DecodeRuns(attribute + Le16(attribute + 0x20), attribute + length, g.clusters, place);
    }
    return false;
}

}  // namespace

// Needs at least 40 readable bytes at boot; size is in bytes. *g is written only when every check
// has passed. The table must hold clusters + 2 entries because data clusters are numbered from 2:
// 4084 FAT12 clusters need 4086 * 12 = 49032 bits, which is 12 sectors of 512 bytes.
bool ReadFatGeometry(const uint8_t* boot, int64_t size, FatGeometry* g) {
    const uint32_t bps = Le16(boot + 11);
    const uint32_t spc = boot[13];
    const uint32_t reserved = Le16(boot + 14);
    const uint32_t fats = boot[16];
    const uint32_t rootEntries = Le16(boot + 17);
    // A zero 16-bit field means that the value is in the 32-bit one; the table size below works
    // the same way.
    const uint32_t total = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
    const uint32_t fatSize = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || (spc & (spc - 1)) || fats == 0 || fatSize == 0 ||
        reserved == 0)
        return false;
    FatGeometry out;
    out.bytesPerSector = bps;
    out.sectorsPerCluster = spc;
    out.reservedSectors = reserved;
    out.fatCount = fats;
    out.fatSectors = fatSize;
    out.rootSectors = (uint64_t(rootEntries) * 32 + bps - 1) / bps;
    out.totalSectors = total;
    // Also keeps the subtraction in the next step from wrapping.
    if (out.FirstDataSector() >= total || size < 0 || uint64_t(total) * bps > uint64_t(size)) return false;
    out.clusters = (total - out.FirstDataSector()) / spc;
    // FAT32 is told by its boot sector (no 16-bit table size, no fixed root), as Linux tells
    // it; a FAT32 made with fewer clusters than the rule's 65525 is still FAT32.
    const bool fat32 = Le16(boot + 22) == 0 && rootEntries == 0;
    // The cluster count decides only between 12 and 16 bits: 4084 clusters give FAT12, 4085 give
    // FAT16.
    out.bits = fat32 ? 32 : out.clusters < 4085 ? 12 : 16;
    // Every cluster needs its entry in the table.
    if (uint64_t(fatSize) * bps * 8 < (out.clusters + 2) * uint64_t(out.bits)) return false;
    *g = out;
    return true;
}

// An entry outside the given bytes yields 0xFFFFFFFF, which no real entry can equal, as even FAT32
// values are cut to 28 bits.
uint32_t FatEntry(const uint8_t* fat, size_t fatBytes, int bits, uint64_t cluster) {
    if (bits == 12) {
        // Two entries share three bytes: cluster 2 is the low 12 bits of the pair at byte 3,
        // cluster 3 the high 12 bits of the pair at byte 4.
        const uint64_t at = cluster + cluster / 2;
        if (at + 1 >= fatBytes) return 0xFFFFFFFFu;
        const uint16_t pair = Le16(fat + at);
        return (cluster & 1) ? (pair >> 4) : (pair & 0x0FFF);
    }
    if (bits == 16) {
        if (cluster * 2 + 1 >= fatBytes) return 0xFFFFFFFFu;
        return Le16(fat + cluster * 2);
    }
    if (cluster * 4 + 3 >= fatBytes) return 0xFFFFFFFFu;
    return Le32(fat + cluster * 4) & 0x0FFFFFFF;
}

// Expects a value as FatEntry returns it, with the top four bits of a FAT32 entry already removed.
bool IsBadFatEntry(uint32_t entry, int bits) {
    return entry == (bits == 12 ? 0xFF7u : bits == 16 ? 0xFFF7u : 0x0FFFFFF7u);
}

bool ReadNtfsGeometry(const uint8_t* boot, int64_t size, NtfsGeometry* g) {
    const uint32_t bps = Le16(boot + 11);
    const uint8_t code = boot[13];  // sectors per cluster; from 0x81 on, 2 to the power of (256 - code)
    // Exponents stop at 16, so codes 0x81 to 0xEF are refused; 0xF8 means 2^8 = 256 sectors.
    if (bps < 256 || bps > 4096 || (bps & (bps - 1)) || code == 0 || (code > 0x80 && 256 - code > 16)) return false;
    const uint64_t spc = code > 0x80 ? uint64_t(1) << (256 - code) : code;
    NtfsGeometry out;
    out.bytesPerSector = bps;
    out.clusterBytes = bps * spc;
    out.totalSectors = Le64(boot + 0x28);
    out.mftCluster = Le64(boot + 0x30);
    out.clusters = out.totalSectors / spc;
    const int perRecord = int8_t(boot[0x40]);
    // Positive values count clusters, negative ones are exponents: 0xF6 is -10, so 1024 bytes.
    // Other values become 0 and fail the size check below.
    out.recordBytes = perRecord > 0                         ? uint64_t(perRecord) * out.clusterBytes
                      : perRecord <= -9 && perRecord >= -16 ? uint64_t(1) << -perRecord
                                                            : 0;
    // Dividing size avoids overflow from a huge sector count on disk; with these bounds, later
    // cluster-to-byte products stay within size.
    if (size < 0 || out.clusters == 0 || out.totalSectors > uint64_t(size) / bps || out.mftCluster >= out.clusters)
        return false;
    // Room for 16 records covers the two read later, 3 for the label and 6 for the bitmap.
    if (out.recordBytes < 512 || out.recordBytes > 65536 || out.recordBytes % 512 ||
        out.mftCluster * out.clusterBytes + 16 * out.recordBytes > uint64_t(size))
        return false;
    *g = out;
    return true;
}

// Passes the bitmap to sink in order, in pieces of at most 1 MiB when it is not resident. The
// buffer is reused, so sink must not keep the pointer. Pieces may already have been delivered when
// the result is false, so they count only after true.
bool ReadNtfsBitmap(const Reader& read, const NtfsGeometry& g,
                    const std::function<bool(const uint8_t*, size_t)>& sink) {
    BitmapPlace place;
    if (!FindBitmap(read, g, &place)) return false;
    const uint64_t bitmapBytes = (g.clusters + 7) / 8;
    uint64_t handed = 0;
    // Hands on the bytes that belong to the bitmap, the last one cut to the volume's clusters.
    auto hand = [&](uint8_t* bytes, uint64_t n) {
        n = std::min(n, bitmapBytes - handed);
        if (n == 0) return true;
        // Clears the bits past the last cluster: 1003 clusters take 126 bytes, and the last keeps
        // 1003 % 8 = 3 bits, mask 0x07.
        if (handed + n == bitmapBytes && g.clusters % 8) bytes[n - 1] &= uint8_t((1u << (g.clusters % 8)) - 1);
        handed += n;
        return sink(bytes, size_t(n));
    };
    if (place.isResident) {
        if (!hand(place.resident.data(), place.resident.size())) return false;
    } else {
        std::vector<uint8_t> chunk(size_t(1) << 20);
        for (const auto& run : place.runs) {
            const uint64_t runBytes = run.second * g.clusterBytes;
            for (uint64_t done = 0; done < runBytes && handed < bitmapBytes;) {
                const uint64_t n = std::min<uint64_t>({chunk.size(), runBytes - done, bitmapBytes - handed});
                if (!read(int64_t(run.first * g.clusterBytes + done), chunk.data(), size_t(n))) return false;
                if (!hand(chunk.data(), n)) return false;
                done += n;
            }
        }
    }
    // Runs that end too early are a failure, not a shorter bitmap.
    return handed == bitmapBytes;
}

// Reads MFT record 3. True with an empty label means the volume has no name; false means the
// record could not be read or is malformed.
bool ReadNtfsLabel(const Reader& read, const NtfsGeometry& g, std::string* label) {
    std::vector<uint8_t> record(g.recordBytes);
    if (!read(int64_t(g.mftCluster * g.clusterBytes + 3 * g.recordBytes), record.data(), record.size()) ||
        std::memcmp(record.data(), "FILE", 4) != 0 || !ApplyFixups(record) || !(Le16(&record[0x16]) & 1))
        return false;
    label->clear();
    const size_t inUse = std::min<size_t>(Le32(&record[0x18]), record.size());
    for (size_t at = Le16(&record[0x14]); at + 24 <= inUse;) {
        const uint8_t* attribute = &record[at];
        const uint32_t type = Le32(attribute), length = Le32(attribute + 4);
        if (type == 0xFFFFFFFFu || length < 24 || length > inUse - at) return false;
        at += length;
        if (type != 0x60 || attribute[8] != 0) continue;  // the resident volume name
        const uint32_t valueLength = Le32(attribute + 0x10), valueOffset = Le16(attribute + 0x14);
        if (valueOffset > length || valueLength > length - valueOffset) return false;
        // UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD.
        const uint8_t* name = attribute + valueOffset;
        const size_t units = valueLength / 2;
        for (size_t i = 0; i < units; ++i) {
            // A valid pair is joined and uses up both units: D83D DE00 becomes U+1F600. The bound
            // on i is tested before the second unit is read.
            uint32_t c = Le16(name + 2 * i);
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && Le16(name + 2 * i + 2) >= 0xDC00 &&
                Le16(name + 2 * i + 2) < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (Le16(name + 2 * ++i) - 0xDC00);
            else if (c >= 0xD800 && c < 0xE000)
                c = 0xFFFD;
            // Shorter forms are tried first: U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98
            // 80.
            if (c < 0x80) {
                label->push_back(char(c));
            } else if (c < 0x800) {
                label->push_back(char(0xC0 | (c >> 6)));
                label->push_back(char(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                label->push_back(char(0xE0 | (c >> 12)));
                label->push_back(char(0x80 | ((c >> 6) & 0x3F)));
                label->push_back(char(0x80 | (c & 0x3F)));
            } else {
                label->push_back(char(0xF0 | (c >> 18)));
                label->push_back(char(0x80 | ((c >> 12) & 0x3F)));
                label->push_back(char(0x80 | ((c >> 6) & 0x3F)));
                label->push_back(char(0x80 | (c & 0x3F)));
            }
        }
        return true;
    }
    return true;
}

}  // namespace fsmaps
