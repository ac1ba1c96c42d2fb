// The 2008 R2 metadata area and the group's database with a disk added (see LdmNewDatabase.h).
#include "LdmNewDatabase.h"

#include <algorithm>
#include <cstring>

#include "LdmDatabaseRules.h"
#include "LdmRecordBuild.h"

namespace ldm {

namespace {

void PutBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
uint64_t Be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
void PutText(uint8_t* p, const std::string& s, size_t max) { std::memcpy(p, s.data(), std::min(s.size(), max)); }

// The number N of a name "<prefix>N", or 0.
uint32_t NumberAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    uint32_t n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000) return 0;
        n = n * 10 + uint32_t(name[i] - '0');
    }
    return n;
}

std::string TwoDigits(uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

struct Slots {
    uint32_t slotBytes = 0, firstSlotOffset = 0, count = 0;  // count: the data slots after the header
    uint8_t* Slot(std::vector<uint8_t>& region, uint32_t i) const {
        return region.data() + firstSlotOffset + size_t(i) * slotBytes;
    }
};

bool SlotsOf(const std::vector<uint8_t>& region, Slots* s) {
    if (region.size() < 512 || std::memcmp(region.data(), "VMDB", 4) != 0) return false;
    const uint32_t total = uint32_t(Be(region.data() + 4, 4));
    s->slotBytes = uint32_t(Be(region.data() + 8, 4));
    s->firstSlotOffset = uint32_t(Be(region.data() + 12, 4));
    if (s->slotBytes != 128 || s->firstSlotOffset != 512 || total < 4) return false;
    s->count = total - s->firstSlotOffset / s->slotBytes;
    return s->firstSlotOffset + uint64_t(s->count) * s->slotBytes <= region.size();
}

}  // namespace

std::vector<uint8_t> BuildPrivhead(const PrivheadFields& f, uint32_t ss) {
    std::vector<uint8_t> p(ss, 0);
    std::memcpy(p.data(), "PRIVHEAD", 8);
    PutBe(p.data() + 0x0C, 2, 2);
    PutBe(p.data() + 0x0E, 12, 2);
    PutBe(p.data() + 0x10, f.timestamp, 8);
    PutBe(p.data() + 0x18, f.tocSequence, 8);
    PutBe(p.data() + 0x20, kPrivheadCopy2, 8);
    PutBe(p.data() + 0x28, kPrivheadCopy1, 8);
    PutText(p.data() + 0x30, f.diskGuid, 64);
    PutText(p.data() + 0x70, kHostGuid, 64);
    PutText(p.data() + 0xB0, f.groupGuid, 64);
    PutText(p.data() + 0xF0, f.groupName, 31);
    PutBe(p.data() + 0x110, 2, 2);
    PutBe(p.data() + 0x11B, uint64_t(f.dataStart), 8);
    PutBe(p.data() + 0x123, uint64_t(f.dataSize), 8);
    PutBe(p.data() + 0x12B, uint64_t(f.configStart), 8);
    PutBe(p.data() + 0x133, kAreaSectors, 8);
    PutBe(p.data() + 0x13B, kTocCopy1, 8);
    PutBe(p.data() + 0x143, kTocCopy2, 8);
    PutBe(p.data() + 0x14B, 1, 4);  // configs
    PutBe(p.data() + 0x14F, 1, 4);  // logs
    PutBe(p.data() + 0x153, kDatabaseSectors, 8);
    PutBe(p.data() + 0x15B, kLogSectors, 8);
    std::memcpy(p.data() + 0x163, f.tail.data(), f.tail.size());
    PutBe(p.data() + 8, HeaderChecksum(p.data(), ss), 4);
    return p;
}

std::vector<uint8_t> BuildTocblock(uint64_t sequence, uint32_t ss) {
    std::vector<uint8_t> t(ss, 0);
    std::memcpy(t.data(), "TOCBLOCK", 8);
    PutBe(t.data() + 0x0C, sequence, 8);
    struct Entry {
        const char* name;
        int64_t start, sectors;
    };
    const Entry entries[] = {{"config", kDatabaseAt, kDatabaseSectors}, {"log", kLogAt, kLogSectors}};
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = t.data() + 0x24 + i * 0x22;
        PutText(e, entries[i].name, 8);
        PutBe(e + 10, uint64_t(entries[i].start), 8);
        PutBe(e + 18, uint64_t(entries[i].sectors), 8);
        PutBe(e + 26, 0x0006000100000000ull, 8);  // the area's flags
    }
    PutBe(t.data() + 8, HeaderChecksum(t.data(), ss), 4);
    return t;
}

std::vector<uint8_t> BuildKlog(uint64_t committed, uint32_t ss) {
    // The KLOG as a new group's (its two sectors), in the log area's first sectors.
    std::vector<uint8_t> k = NewKlog(ss, committed);
    k.resize(size_t(kLogSectors) * ss, 0);
    return k;
}

std::vector<uint8_t> NewGroupRegion(const std::string& groupName, const std::string& groupGuid, uint32_t ss) {
    std::vector<uint8_t> region(size_t(kDatabaseSectors) * ss, 0);
    const uint32_t slotBytes = 128, first = 512;
    const uint32_t total = uint32_t(region.size() / slotBytes);
    for (uint32_t i = 0; i < total - first / slotBytes; ++i)
        PutBlankSlot(region.data() + first + size_t(i) * slotBytes, slotBytes, i + first / slotBytes);
    PutRecordSlot(region.data() + first, slotBytes, first / slotBytes, 1, BuildGroupRecord({1, groupName, groupGuid}));
    VmdbFields f;
    f.slotCount = total;
    f.slotBytes = slotBytes;
    f.firstSlotOffset = first;
    f.groupName = groupName;
    f.groupGuid = groupGuid;
    f.sequence = 1;
    f.timestamp = FileTimeNow();
    const std::vector<uint8_t> vmdb = BuildVmdbHeader(f, ss);
    std::copy(vmdb.begin(), vmdb.end(), region.begin());
    return region;
}

uint64_t RegionSequence(const std::vector<uint8_t>& region) {
    return region.size() >= 0x7D ? Be(region.data() + 0x75, 8) : 0;
}

bool AddDiskToDatabase(std::vector<uint8_t>& region, uint32_t /*sectorSize*/, const std::string& diskGuid,
                       std::vector<AddedVolume>& volumes, std::string* why) {
    Slots s;
    if (!SlotsOf(region, &s))
        return *why = "the group's database is not laid out as Windows Server 2008 R2 lays it out", false;
    // What the group holds: the highest object id, record number and disk and volume numbers,
    // and the blank slots.
    uint32_t topId = 0, topRecord = 0, topDisk = 0, topVolume = 0;
    std::vector<uint32_t> blank;
    for (uint32_t i = 0; i < s.count; ++i) {
        uint8_t* slot = s.Slot(region, i);
        if (std::memcmp(slot, "VBLK", 4) != 0) {
            s.count = i;
            break;
        }
        const uint16_t entry = uint16_t(Be(slot + 12, 2)), total = uint16_t(Be(slot + 14, 2));
        if (total == 0) {
            blank.push_back(i);
            continue;
        }
        topRecord = std::max(topRecord, uint32_t(Be(slot + 8, 4)));
        if (entry != 0) continue;
        const uint8_t* data = slot + 16 + 8;
        const uint8_t type = slot[16 + 3] & 0x0F;
        if (data[0] < 1 || data[0] > 4) continue;
        topId = std::max(topId, uint32_t(Be(data + 1, data[0])));
        const uint8_t* name = data + 1 + data[0];
        const std::string text(reinterpret_cast<const char*>(name + 1),
                               std::min<size_t>(name[0], size_t(slot + s.slotBytes - name - 1)));
        if (type == 4) topDisk = std::max(topDisk, NumberAfter(text, "Disk"));
        if (type == 1) topVolume = std::max(topVolume, NumberAfter(text, "Volume"));
    }
    const size_t needed = 1 + volumes.size() * 3;
    if (blank.size() < needed) return *why = "the group's database has no room for the disk's records", false;
    if (topVolume + volumes.size() > 255)
        return *why = "the group's volumes are numbered past what a record holds", false;

    uint8_t* vmdb = region.data();
    const uint64_t sequence = Be(vmdb + 0x75, 8) + 1;
    size_t next = 0;
    const auto put = [&](const RecordBytes& record) {
        const uint32_t i = blank[next++];
        PutRecordSlot(s.Slot(region, i), s.slotBytes, i + s.firstSlotOffset / s.slotBytes, ++topRecord, record);
    };
    DiskFields disk;
    disk.id = ++topId;
    disk.name = "Disk" + std::to_string(topDisk + 1);
    disk.guid = diskGuid;
    disk.sequence = sequence;
    put(BuildDiskRecord(disk));
    uint32_t k = 0;
    for (AddedVolume& added : volumes) {
        const uint32_t number = topVolume + ++k;
        VolumeFields v;
        v.id = ++topId;
        v.name = added.name = "Volume" + std::to_string(number);
        v.number = uint8_t(number);
        v.commit = sequence;
        v.sectors = added.sectors;
        v.partitionType = added.partitionType;
        v.guid = RandomGuidBytes();
        ComponentFields c;
        c.id = ++topId;
        c.name = v.name + "-01";
        c.volumeId = v.id;
        c.commit = sequence;
        PartitionFields p;
        p.id = ++topId;
        p.name = disk.name + "-" + TwoDigits(k);
        p.commit = sequence;
        p.start = added.start;
        p.sectors = added.sectors;
        p.componentId = c.id;
        p.diskId = disk.id;
        put(BuildVolumeRecord(v));
        put(BuildComponentRecord(c));
        put(BuildPartitionRecord(p));
    }
    PutBe(vmdb + 0x75, sequence, 8);
    PutBe(vmdb + 0x7D, sequence, 8);
    const uint32_t n = uint32_t(volumes.size());
    for (unsigned at : {0x85u, 0xA1u}) {
        PutBe(vmdb + at, Be(vmdb + at, 4) + n, 4);
        PutBe(vmdb + at + 4, Be(vmdb + at + 4, 4) + n, 4);
        PutBe(vmdb + at + 8, Be(vmdb + at + 8, 4) + n, 4);
        PutBe(vmdb + at + 12, Be(vmdb + at + 12, 4) + 1, 4);
    }
    PutBe(vmdb + 0xBD, FileTimeNow(), 8);
    return true;
}

std::vector<uint8_t> UsedPartOfRegion(const std::vector<uint8_t>& region, uint32_t ss) {
    Slots s;
    if (!SlotsOf(region, &s)) return {};
    uint32_t last = 0;
    for (uint32_t i = 0; i < s.count; ++i) {
        const uint8_t* slot = region.data() + s.firstSlotOffset + size_t(i) * s.slotBytes;
        if (std::memcmp(slot, "VBLK", 4) != 0) break;
        if (Be(slot + 14, 2) != 0) last = i + 1;
    }
    const size_t bytes = (s.firstSlotOffset + size_t(last) * s.slotBytes + ss - 1) / ss * ss;
    return std::vector<uint8_t>(region.begin(), region.begin() + long(std::min(bytes, region.size())));
}

std::vector<uint8_t> BuildMetadataArea(const std::vector<uint8_t>& privhead, uint64_t tocSequence,
                                       const std::vector<uint8_t>& region, uint32_t ss) {
    std::vector<uint8_t> area(size_t(kAreaSectors) * ss, 0);
    const auto at = [&](int64_t sector) { return area.begin() + long(sector * ss); };
    const std::vector<uint8_t> toc = BuildTocblock(tocSequence, ss);
    const std::vector<uint8_t> klog = BuildKlog(RegionSequence(region), ss);
    std::copy(toc.begin(), toc.end(), at(kTocCopy1));
    std::copy(toc.begin(), toc.end(), at(kTocCopy2));
    std::copy(region.begin(), region.begin() + long(std::min<size_t>(region.size(), kDatabaseSectors * ss)),
              at(kDatabaseAt));
    std::copy(klog.begin(), klog.end(), at(kLogAt));
    std::copy(privhead.begin(), privhead.end(), at(kPrivheadCopy1));
    std::copy(privhead.begin(), privhead.end(), at(kPrivheadCopy2));
    return area;
}

}  // namespace ldm
