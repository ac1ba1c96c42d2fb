// The rules of an LDM metadata area, the helpers that keep them and their checker (see
// LdmDatabaseRules.h).
#include "LdmDatabaseRules.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace ldm {

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

constexpr size_t kTocFirstArea = 0x24, kTocAreaBytes = 0x22;
constexpr size_t kVmdbCommitted = 0x75, kVmdbPending = 0x7D;

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// The KLOG entries that fit its first sector.
size_t KlogEntries(uint32_t sectorSize) { return (sectorSize - kKlogFirstEntry) / kKlogEntryBytes; }

bool IsKlog(const uint8_t* sector) { return std::memcmp(sector, "KLOG", 4) == 0; }

// The sectors of the metadata area that start with `magic` and carry a right checksum, and those
// whose checksum is wrong.
void SectorsWith(const LdmMetadata& disk, const char* magic, std::vector<int64_t>* sound,
                 std::vector<int64_t>* broken) {
    const uint32_t ss = disk.sectorSize;
    for (int64_t s = 0; s < disk.configSectors; ++s) {
        const uint8_t* sector = disk.config.data() + size_t(s) * ss;
        if (std::memcmp(sector, magic, 8) != 0) continue;
        (HeaderChecksum(sector, ss) == Be32(sector + 8) ? sound : broken)->push_back(s);
    }
}

}  // namespace

std::vector<TocArea> TocAreas(const uint8_t* toc) {
    std::vector<TocArea> areas;
    for (int i = 0; i < 2; ++i) {
        const uint8_t* entry = toc + kTocFirstArea + i * kTocAreaBytes;
        size_t n = 0;
        while (n < 8 && entry[n]) ++n;
        if (n == 0) continue;
        areas.push_back({std::string(reinterpret_cast<const char*>(entry), n), int64_t(Be64(entry + 10)),
                         int64_t(Be64(entry + 18))});
    }
    return areas;
}

bool PointTocArea(uint8_t* toc, uint32_t sectorSize, const std::string& name, int64_t start, int64_t sectors) {
    for (int i = 0; i < 2; ++i) {
        uint8_t* entry = toc + kTocFirstArea + i * kTocAreaBytes;
        if (name.size() >= 8 || std::memcmp(entry, name.c_str(), name.size() + 1) != 0) continue;
        PutBe64(entry + 10, uint64_t(start));
        if (sectors >= 0) PutBe64(entry + 18, uint64_t(sectors));
        SetHeaderChecksum(toc, sectorSize);
        return true;
    }
    return false;
}

uint32_t KlogSectors(const uint8_t* log, size_t logBytes, uint32_t sectorSize) {
    if (!log || logBytes < sectorSize || !IsKlog(log)) return 0;
    const uint32_t count = Be32(log + 0x10);
    const uint32_t room = uint32_t(logBytes / sectorSize);
    uint32_t n = 1;
    // The count, as far as the sectors after the first are KLOG sectors of their index.
    while (n < count && n < room && IsKlog(log + size_t(n) * sectorSize) &&
           Be32(log + size_t(n) * sectorSize + 0x14) == n)
        ++n;
    return n;
}

std::vector<uint64_t> KlogSequences(const uint8_t* klog, uint32_t sectorSize) {
    std::vector<uint64_t> sequences;
    for (size_t i = 0; i < KlogEntries(sectorSize); ++i)
        sequences.push_back(Be64(klog + kKlogFirstEntry + i * kKlogEntryBytes + kKlogSequenceAt));
    return sequences;
}

uint64_t KlogLastSequence(const uint8_t* klog, uint32_t sectorSize) {
    uint64_t last = 0;
    for (uint64_t s : KlogSequences(klog, sectorSize))
        if (s != 0) last = s;
    return last;
}

void EndKlogAt(uint8_t* klog, uint32_t sectorSize, uint64_t sequence) {
    bool any = false;
    for (size_t i = 0; i < KlogEntries(sectorSize); ++i) {
        uint8_t* field = klog + kKlogFirstEntry + i * kKlogEntryBytes + kKlogSequenceAt;
        if (Be64(field) == 0) continue;
        PutBe64(field, sequence);
        any = true;
    }
    if (any) return;
    for (size_t i = 0; i < 2; ++i) PutBe64(klog + kKlogFirstEntry + i * kKlogEntryBytes + kKlogSequenceAt, sequence);
}

std::vector<uint8_t> NewKlog(uint32_t sectorSize, uint64_t sequence) {
    std::vector<uint8_t> klog(2 * size_t(sectorSize), 0);
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t* sector = klog.data() + size_t(i) * sectorSize;
        std::memcpy(sector, "KLOG", 4);
        PutBe32(sector + 0x10, 2);
        PutBe32(sector + 0x14, i);
    }
    PutBe32(klog.data() + 0x0C, 4);
    EndKlogAt(klog.data(), sectorSize, sequence);
    return klog;
}

uint64_t CommittedSequenceOf(const std::vector<uint8_t>& database) {
    return database.size() >= kVmdbCommitted + 8 ? Be64(database.data() + kVmdbCommitted) : 0;
}

void SetCommittedSequence(std::vector<uint8_t>& database, uint64_t sequence) {
    if (database.size() < kVmdbPending + 8) return;
    PutBe64(database.data() + kVmdbCommitted, sequence);
    PutBe64(database.data() + kVmdbPending, sequence);
}

bool HighestCommitId(const std::vector<uint8_t>& database, uint32_t, uint64_t* highest, std::string* why) {
    std::vector<VblkRecord> records;
    if (!ParseDatabaseRecords(database.data(), database.size(), &records, why)) return false;
    *highest = 0;
    for (const VblkRecord& r : records) *highest = std::max(*highest, r.commit);
    return true;
}

bool CommitToHighestRecord(std::vector<uint8_t>& database, uint32_t sectorSize, std::string* why) {
    uint64_t highest = 0;
    if (!HighestCommitId(database, sectorSize, &highest, why)) return false;
    SetCommittedSequence(database, highest);
    return true;
}

bool CarrySequenceOnDiskRecords(std::vector<uint8_t>& database, uint64_t sequence, std::string* why) {
    std::vector<VblkRecord> records;
    if (!ParseDatabaseRecords(database.data(), database.size(), &records, why)) return false;
    const uint32_t slotBytes = Be32(database.data() + 8), firstSlotOffset = Be32(database.data() + 12);
    for (const VblkRecord& r : records) {
        if (r.type != 4) continue;
        uint8_t* data = database.data() + firstSlotOffset + size_t(r.entries[0]) * slotBytes + 16;
        const uint32_t size = Be32(data + 4);
        if (r.entries.size() != 1 || size < 16 || size > slotBytes - 24) {
            if (why) *why = "disk record " + r.name + " cannot be changed";
            return false;
        }
        PutBe64(data + 8 + size - 8, sequence);
    }
    return true;
}

void SetHeaderChecksum(uint8_t* sector, uint32_t sectorSize) {
    PutBe32(sector + 8, HeaderChecksum(sector, sectorSize));
}

std::vector<std::string> CheckMetadataRules(const LdmMetadata& disk) {
    std::vector<std::string> broken;
    const uint32_t ss = disk.sectorSize;

    // Checksums, the PRIVHEAD copies and the TOCBLOCK copies.
    if (HeaderChecksum(disk.privhead.data(), ss) != Be32(disk.privhead.data() + 8))
        broken.push_back("the primary PRIVHEAD's checksum is wrong");
    std::vector<int64_t> heads, badHeads, tocs, badTocs;
    SectorsWith(disk, "PRIVHEAD", &heads, &badHeads);
    SectorsWith(disk, "TOCBLOCK", &tocs, &badTocs);
    for (int64_t s : badHeads)
        broken.push_back("the PRIVHEAD copy at sector " + std::to_string(s) + "'s checksum is wrong");
    for (int64_t s : badTocs) broken.push_back("the TOCBLOCK at sector " + std::to_string(s) + "'s checksum is wrong");
    if (heads.empty()) broken.push_back("the metadata area holds no copy of the PRIVHEAD");
    for (int64_t s : heads)
        if (std::memcmp(disk.config.data() + size_t(s) * ss, disk.privhead.data(), ss) != 0)
            broken.push_back("the PRIVHEAD copy at sector " + std::to_string(s) + " differs from the primary");
    if (tocs.size() < 2) broken.push_back("the metadata area holds fewer than two sound TOCBLOCKs");
    for (int64_t s : tocs)
        if (std::memcmp(disk.config.data() + size_t(s) * ss, disk.Toc(), ss) != 0)
            broken.push_back("the TOCBLOCK at sector " + std::to_string(s) + " differs from the one at sector 2");

    // The sequences: the VMDB's, the records' commit ids, the KLOG's.
    const uint8_t* vmdb = disk.Vmdb();
    const uint64_t committed = Be64(vmdb + kVmdbCommitted), pending = Be64(vmdb + kVmdbPending);
    if (pending != committed)
        broken.push_back("the VMDB's pending sequence " + Hex(pending) + " is not its committed " + Hex(committed));
    uint64_t highest = 0;
    for (const VblkRecord& r : disk.records) highest = std::max(highest, r.commit);
    if (highest != committed)
        broken.push_back("the VMDB's committed sequence " + Hex(committed) + " is not the highest commit id " +
                         Hex(highest));
    for (const VblkRecord& r : disk.records) {
        const uint32_t volume = r.type == 2                             ? r.parent
                                : r.type == 3 && disk.Find(2, r.parent) ? disk.Find(2, r.parent)->parent
                                                                        : 0;
        const VblkRecord* v = r.type == 2 || r.type == 3 ? disk.Find(1, volume) : nullptr;
        if (v && v->commit < r.commit)
            broken.push_back("volume " + v->name + "'s commit id " + Hex(v->commit) + " is below " + r.name + "'s " +
                             Hex(r.commit));
    }
    const uint32_t klogSectors = disk.KlogSectorCount();
    if (klogSectors == 0) {
        broken.push_back("the log area holds no KLOG");
    } else {
        const uint64_t last = KlogLastSequence(disk.Log(), ss);
        if (last != committed)
            broken.push_back("the KLOG's last entry names " + Hex(last) + ", not the committed sequence " +
                             Hex(committed));
        if (Be32(disk.Log() + 0x10) != klogSectors)
            broken.push_back("the KLOG counts " + std::to_string(Be32(disk.Log() + 0x10)) + " sectors, holds " +
                             std::to_string(klogSectors));
    }
    return broken;
}

std::vector<std::string> CheckGroupRules(const std::vector<LdmMetadata>& members) {
    std::vector<std::string> broken;
    for (size_t i = 0; i < members.size(); ++i)
        for (const std::string& b : CheckMetadataRules(members[i]))
            broken.push_back("disk " + members[i].diskGuid + ": " + b);
    // The config and log areas, from the first's start to the last's end, as the first member has them.
    const auto areas = [](const LdmMetadata& m) {
        int64_t from = m.configSectors, to = 0;
        for (const TocArea& a : TocAreas(m.Toc())) {
            from = std::min(from, a.start);
            to = std::max(to, std::min(m.configSectors, a.start + a.sectors));
        }
        return from < to
                   ? std::vector<uint8_t>(m.config.begin() + from * m.sectorSize, m.config.begin() + to * m.sectorSize)
                   : std::vector<uint8_t>();
    };
    if (members.empty()) return broken;
    const std::vector<uint8_t> first = areas(members[0]);
    for (size_t i = 1; i < members.size(); ++i)
        if (areas(members[i]) != first)
            broken.push_back("disk " + members[i].diskGuid + "'s database or log differs from disk " +
                             members[0].diskGuid + "'s");
    return broken;
}

}  // namespace ldm
