// The rules of an LDM metadata area, the helpers that keep them and their checker (see
// LdmDatabaseRules.h).
#include "LdmDatabaseRules.h"

#include "LdmGroupForm.h"

#include <algorithm>
#include <cstring>
#include <climits>
#include <map>
#include <set>

namespace ldm {

namespace {

// Reads, writes and checks the fields that tie an LDM metadata area together: the areas a TOCBLOCK
// names, the sequences in the KLOG, the VMDB and the records, and the header checksums. One set of
// helpers works on raw sectors or database bytes in place, another on a DatabaseEdit before it is
// built. All of them meet in the committed sequence, which the VMDB, the highest record commit id
// and the newest KLOG entry must share, so a writer that moves one has to move the others. The
// checkers change nothing and gather each broken rule as a sentence instead of stopping at the
// first.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// The two entries lie at 0x24 and 0x46 of the sector.
constexpr size_t kTocFirstArea = 0x24, kTocAreaBytes = 0x22;
constexpr size_t kVmdbCommitted = 0x75, kVmdbPending = 0x7D;

// The longest text is "0x", 16 digits and the ending zero, 19 bytes, so the buffer holds any
// value.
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
    // Sectors are pushed in ascending order, which the generation check in CheckMetadataRules
    // relies on when it speaks of an earlier copy.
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
        // A name that fills all 8 bytes has no ending zero, so the length is bounded here and not
        // left to a string function.
        size_t n = 0;
        while (n < 8 && entry[n]) ++n;
        // A blank entry is skipped, so the result can hold fewer than two areas and its index need
        // not be the entry's.
        if (n == 0) continue;
        areas.push_back({std::string(reinterpret_cast<const char*>(entry), n), int64_t(Be64(entry + 10)),
                         int64_t(Be64(entry + 18))});
    }
    return areas;
}

bool PointTocArea(uint8_t* toc, uint32_t sectorSize, const std::string& name, int64_t start, int64_t sectors) {
    for (int i = 0; i < 2; ++i) {
        uint8_t* entry = toc + kTocFirstArea + i * kTocAreaBytes;
        // The ending zero is compared too, so "log" does not match a longer name that begins with
        // it; a name of 8 characters or more leaves no room for that zero and is refused.
        if (name.size() >= 8 || std::memcmp(entry, name.c_str(), name.size() + 1) != 0) continue;
        PutBe64(entry + 10, uint64_t(start));
        if (sectors >= 0) PutBe64(entry + 18, uint64_t(sectors));
        // The start and size lie under the checksum, so it is set after both are written.
        SetHeaderChecksum(toc, sectorSize);
        return true;
    }
    return false;
}

uint32_t KlogSectors(const uint8_t* log, size_t logBytes, uint32_t sectorSize) {
    if (!log || logBytes < sectorSize || !IsKlog(log)) return 0;
    const uint32_t count = Be32(log + 0x10);
    const uint32_t room = uint32_t(logBytes / sectorSize);
    // The first sector counts as soon as it has the signature, whatever count it holds. With a
    // count of 3, a right second sector and a third of another index, the result is 2.
    uint32_t n = 1;
    // The count, as far as the sectors after the first are KLOG sectors of their index.
    while (n < count && n < room && IsKlog(log + size_t(n) * sectorSize) &&
           Be32(log + size_t(n) * sectorSize + 0x14) == n)
        ++n;
    return n;
}

// A 512-byte sector gives (512 - 25) / 24 = 20 entries; the 7 bytes left over are not read.
std::vector<uint64_t> KlogSequences(const uint8_t* klog, uint32_t sectorSize) {
    std::vector<uint64_t> sequences;
    for (size_t i = 0; i < KlogEntries(sectorSize); ++i)
        sequences.push_back(Be64(klog + kKlogFirstEntry + i * kKlogEntryBytes + kKlogSequenceAt));
    return sequences;
}

uint64_t KlogNewestSequence(const uint8_t* klog, uint32_t sectorSize) {
    uint64_t newest = 0;
    for (uint64_t s : KlogSequences(klog, sectorSize)) newest = std::max(newest, s);
    return newest;
}

void EndKlogAt(uint8_t* klog, uint32_t sectorSize, uint64_t sequence) {
    // Taken before the loop writes, so each entry is compared with the old highest value. Moving
    // 5, 9, 9, 0 on to 12 gives 5, 12, 12, 0.
    const uint64_t newest = KlogNewestSequence(klog, sectorSize);
    for (size_t i = 0; i < KlogEntries(sectorSize); ++i) {
        uint8_t* field = klog + kKlogFirstEntry + i * kKlogEntryBytes + kKlogSequenceAt;
        // Without the test for zero, a log with no used entry would have every entry filled, not
        // just the first two.
        if (newest != 0 && Be64(field) == newest) PutBe64(field, sequence);
    }
    if (newest != 0) return;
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
    // All entries are still zero at this point, so EndKlogAt takes its second way and fills the
    // first two.
    EndKlogAt(klog.data(), sectorSize, sequence);
    return klog;
}

// Bytes too short to reach the field read as 0, the same as a stored sequence of 0.
uint64_t CommittedSequenceOf(const std::vector<uint8_t>& database) {
    return database.size() >= kVmdbCommitted + 8 ? Be64(database.data() + kVmdbCommitted) : 0;
}

void SetCommittedSequence(std::vector<uint8_t>& database, uint64_t sequence) {
    // The pending field lies last, so this one test covers both: they are written together or not
    // at all.
    if (database.size() < kVmdbPending + 8) return;
    PutBe64(database.data() + kVmdbCommitted, sequence);
    PutBe64(database.data() + kVmdbPending, sequence);
}

// `highest` is written only once the records are parsed; a database without records gives 0.
bool HighestCommitId(const std::vector<uint8_t>& database, uint32_t, uint64_t* highest, std::string* why) {
    std::vector<VblkRecord> records;
    if (!ParseDatabaseRecords(database.data(), database.size(), &records, why)) return false;
    *highest = 0;
    for (const VblkRecord& r : records) *highest = std::max(*highest, r.commit);
    return true;
}

// When the records cannot be read, the database keeps the sequences it had.
bool CommitToHighestRecord(std::vector<uint8_t>& database, uint32_t sectorSize, std::string* why) {
    uint64_t highest = 0;
    if (!HighestCommitId(database, sectorSize, &highest, why)) return false;
    SetCommittedSequence(database, highest);
    return true;
}

void SetRecordCommit(DatabaseEdit& edit, const VblkRecord& r, uint64_t commit) {
    // A commitAt of 0 stands for a record without a commit id; writing there would overwrite the
    // start of its data.
    if (r.commitAt == 0 || edit.Removed(r)) return;
    std::vector<uint8_t> bytes = edit.BytesOf(r);
    PutRecordField64(bytes, r.commitAt, commit);
    // `r` itself keeps the commit id it was read with, so the new one is seen only through
    // BytesOf.
    edit.Replace(r, std::move(bytes));
}

void CarryChangeSequence(DatabaseEdit& edit, const std::set<uint32_t>& touchedDisks, uint64_t sequence) {
    // Set before the search for carriers, so the VMDB moves on even when the early return below
    // leaves the records alone.
    edit.SetSequence(sequence);
    const std::vector<VblkRecord>& records = edit.Records();
    // The commit id each record is left with, and the volume each partition serves.
    const auto commitOf = [&](const VblkRecord& r) {
        // Read from the edited bytes, not from r.commit, which would miss an id the change has
        // already written.
        const std::vector<uint8_t> bytes = edit.BytesOf(r);
        return r.commitAt != 0 && 8 + r.commitAt + 8 <= bytes.size() ? Be64(bytes.data() + 8 + r.commitAt) : 0;
    };
    std::vector<const VblkRecord*> volumes, disks;
    for (const VblkRecord& r : records) {
        if (edit.Removed(r)) continue;
        if (commitOf(r) >= sequence) return;  // a record the change wrote carries it
        if (r.type == 1) volumes.push_back(&r);
        if (r.type == 4) disks.push_back(&r);
    }
    // The way from a disk to its volumes goes through partitions: partition 12 on touched disk 7,
    // with component 5 of volume 3, puts 3 in the first set and 7 in the second.
    std::set<uint32_t> volumesOnTouched, disksHoldingVolumes;
    for (const VblkRecord& p : records) {
        if (p.type != 3 || edit.Removed(p)) continue;
        const VblkRecord* component = edit.Find(2, p.parent);
        // Find still returns components the edit removes, so a partition under such a one must be
        // passed over here.
        if (!component || edit.Removed(*component)) continue;
        disksHoldingVolumes.insert(p.diskId);
        if (touchedDisks.count(p.diskId)) volumesOnTouched.insert(component->parent);
    }
    std::vector<const VblkRecord*> carriers;
    for (const VblkRecord* v : volumes)
        if (volumesOnTouched.count(v->id)) carriers.push_back(v);
    // A touched disk that still holds a volume is left out, since its sequence has to stay below
    // that volume's commit id.
    for (const VblkRecord* d : disks)
        if (touchedDisks.count(d->id) && !disksHoldingVolumes.count(d->id)) carriers.push_back(d);
    // With no carrier, the committed sequence would stand above every commit id, which
    // CheckMetadataRules reports.
    if (carriers.empty()) carriers = volumes.empty() ? disks : volumes;
    for (const VblkRecord* r : carriers) SetRecordCommit(edit, *r, sequence);
}

// Call it after the last change to the sector, as any later write leaves the stored value stale.
void SetHeaderChecksum(uint8_t* sector, uint32_t sectorSize) {
    PutBe32(sector + 8, HeaderChecksum(sector, sectorSize));
}

std::vector<std::string> CheckMetadataRules(const LdmMetadata& disk) {
    std::vector<std::string> broken;
    const uint32_t ss = disk.sectorSize;

    // Checksums, the PRIVHEAD copies and the TOCBLOCK copies.
    if (HeaderChecksum(disk.privhead.data(), ss) != Be32(disk.privhead.data() + 8))
        broken.push_back("the primary PRIVHEAD's checksum is wrong");
    // Copies with a wrong checksum are reported for that alone; the comparisons and the count of
    // TOCBLOCKs below use the sound ones.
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
    // Every copy names the areas the one at sector 2 names; copies of one generation are one.
    const auto sameAreas = [](const std::vector<TocArea>& a, const std::vector<TocArea>& b) {
        // The sizes are compared first because std::equal walks `b` as far as `a` reaches and
        // would run past a shorter one.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const TocArea& x, const TocArea& y) {
                   return x.name == y.name && x.start == y.start && x.sectors == y.sectors;
               });
    };
    std::map<uint64_t, const uint8_t*> generations;
    for (int64_t s : tocs) {
        const uint8_t* toc = disk.config.data() + size_t(s) * ss;
        if (!sameAreas(TocAreas(toc), TocAreas(disk.Toc())))
            broken.push_back("the TOCBLOCK at sector " + std::to_string(s) +
                             " names other areas than the one at sector 2");
        // emplace keeps the first copy of a generation. With sequences 4, 5, 5, 4 at sectors 1, 2,
        // 2045 and 2046, sector 2045 is held against 2 and 2046 against 1.
        const auto [first, added] = generations.emplace(Be64(toc + 0x0C), toc);
        if (!added && std::memcmp(first->second, toc, ss) != 0)
            broken.push_back("the TOCBLOCK at sector " + std::to_string(s) +
                             " differs from an earlier copy of its generation");
    }

    // The sequences: the VMDB's, the records' commit ids, the KLOG's.
    const uint8_t* vmdb = disk.Vmdb();
    const uint64_t committed = Be64(vmdb + kVmdbCommitted), pending = Be64(vmdb + kVmdbPending);
    if (pending != committed)
        broken.push_back("the VMDB's pending sequence " + Hex(pending) + " is not its committed " + Hex(committed));
    // Without records this stays 0, so an empty database keeps the rule only with a committed
    // sequence of 0.
    uint64_t highest = 0;
    for (const VblkRecord& r : disk.records) highest = std::max(highest, r.commit);
    if (highest != committed)
        broken.push_back("the VMDB's committed sequence " + Hex(committed) + " is not the highest commit id " +
                         Hex(highest));
    // A disk record's sequence is below the newest volume on the disk: a 2008 R2 disk comes
    // before every volume on it, a 2003 R2 disk follows its newest partition.
    const GroupForm form = FormOfGroup(disk);
    for (const VblkRecord& d : disk.records) {
        if (d.type != 4) continue;
        uint64_t newestVolume = 0, oldestVolume = UINT64_MAX, newestPartition = 0;
        for (const VblkRecord& p : disk.records) {
            const VblkRecord* component = p.type == 3 && p.diskId == d.id ? disk.Find(2, p.parent) : nullptr;
            const VblkRecord* volume = component ? disk.Find(1, component->parent) : nullptr;
            // A partition whose component or volume is not found says nothing about the disk's
            // order and is passed over.
            if (!volume) continue;
            newestPartition = std::max(newestPartition, p.commit);
            newestVolume = std::max(newestVolume, volume->commit);
            oldestVolume = std::min(oldestVolume, volume->commit);
        }
        // Still 0 when no volume with a commit id was found on the disk, so there is nothing to
        // compare.
        if (newestVolume == 0) continue;
        if (d.commit >= newestVolume)
            broken.push_back("disk " + d.name + "'s sequence " + Hex(d.commit) +
                             " is not below the commit id of the newest volume on it, " + Hex(newestVolume));
        if (form.diskFollowsPartitions && d.commit < newestPartition)
            broken.push_back("disk " + d.name + "'s sequence " + Hex(d.commit) +
                             " does not follow its newest partition's commit id " + Hex(newestPartition));
        // With volumes at 0x20 and 0x30, a partition at 0x1E and the disk at 0x25, the disk passes
        // where disks follow partitions, but fails here because 0x25 is not below 0x20.
        if (!form.diskFollowsPartitions && d.commit >= oldestVolume)
            broken.push_back("disk " + d.name + "'s sequence " + Hex(d.commit) +
                             " is not below the commit id of every volume on it, " + Hex(oldestVolume));
    }
    // Records of one kind in one form.
    const VblkRecord* firstPartition = nullptr;
    const VblkRecord* firstVolume = nullptr;
    for (const VblkRecord& r : disk.records) {
        if (r.type == 3 && !firstPartition) firstPartition = &r;
        // Bit 0x08 may differ between partitions, so 0x10 and 0x18 are of one form; the first
        // partition found is the measure for the rest.
        if (r.type == 3 && (r.flags & ~0x08) != (firstPartition->flags & ~0x08))
            broken.push_back("partition " + r.name + "'s flags are not of " + firstPartition->name + "'s form");
        if (r.type == 1 && !firstVolume) firstVolume = &r;
        // Only zero against nonzero matters; two volumes with different nonzero values are of one
        // form.
        if (r.type == 1 && (r.afterCommit == 0) != (firstVolume->afterCommit == 0))
            broken.push_back("volume " + r.name + "'s value after its commit id is not of " + firstVolume->name +
                             "'s form");
    }
    for (const VblkRecord& r : disk.records) {
        // A component names its volume directly, a partition through its component; other records,
        // and partitions without a component, get 0.
        const uint32_t volume = r.type == 2                             ? r.parent
                                : r.type == 3 && disk.Find(2, r.parent) ? disk.Find(2, r.parent)->parent
                                                                        : 0;
        const VblkRecord* v = r.type == 2 || r.type == 3 ? disk.Find(1, volume) : nullptr;
        // Equal ids keep the rule, as when one change writes a volume and its partitions under the
        // same sequence.
        if (v && v->commit < r.commit)
            broken.push_back("volume " + v->name + "'s commit id " + Hex(v->commit) + " is below " + r.name + "'s " +
                             Hex(r.commit));
    }
    const uint32_t klogSectors = disk.KlogSectorCount();
    if (klogSectors == 0) {
        broken.push_back("the log area holds no KLOG");
    } else {
        const uint64_t newest = KlogNewestSequence(disk.Log(), ss);
        if (newest != committed)
            broken.push_back("the KLOG's newest entry names " + Hex(newest) + ", not the committed sequence " +
                             Hex(committed));
        // A count of 3 is reported when only the first sector was found to belong to the KLOG.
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
        // `from` starts at the end and `to` at 0, so a TOCBLOCK without areas gives an empty range
        // and an empty vector.
        int64_t from = m.configSectors, to = 0;
        for (const TocArea& a : TocAreas(m.Toc())) {
            from = std::min(from, a.start);
            // An area that runs past the metadata area is cut at its end, which keeps the copy
            // inside m.config. Areas at 20 for 50 sectors and at 100 for 10 give sectors 20 to
            // 109, the gap between them included.
            to = std::max(to, std::min(m.configSectors, a.start + a.sectors));
        }
        return from < to
                   ? std::vector<uint8_t>(m.config.begin() + from * m.sectorSize, m.config.begin() + to * m.sectorSize)
                   : std::vector<uint8_t>();
    };
    // An empty group breaks no rule, and members[0] below needs at least one member.
    if (members.empty()) return broken;
    // The first member is the measure: if it is the one that differs, each of the others is
    // reported.
    const std::vector<uint8_t> first = areas(members[0]);
    for (size_t i = 1; i < members.size(); ++i)
        if (areas(members[i]) != first)
            broken.push_back("disk " + members[i].diskGuid + "'s database or log differs from disk " +
                             members[0].diskGuid + "'s");
    return broken;
}

}  // namespace ldm
