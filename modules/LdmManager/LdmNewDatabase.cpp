// A new disk's metadata area and the group's database with a disk added (see LdmNewDatabase.h).
#include "LdmNewDatabase.h"

#include <algorithm>
#include <cstring>

#include "LdmDatabaseRules.h"
#include "LdmRecordBuild.h"

namespace ldm {

namespace {

// Highest byte first, the reverse of the record file's order. Bits above the given width are
// dropped; 0x020C in 2 bytes becomes 02 0C.
void PutBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
uint64_t Be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
// Cuts text that is too long and adds neither a closing zero nor padding, so the field must hold
// zeros beforehand.
void PutText(uint8_t* p, const std::string& s, size_t max) { std::memcpy(p, s.data(), std::min(s.size(), max)); }

// The number N of a name "<prefix>N", or 0.
uint32_t NumberAfter(const std::string& name, const std::string& prefix) {
    // A name must be the prefix and digits alone: with "Disk", "Disk12" gives 12, while "Disk" and
    // "Disk1x" give 0 and so do not raise the highest number found.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    uint32_t n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        // The limit is tested before the next digit is added, so n reaches at most 100000 * 10 + 9
        // and cannot overflow 32 bits.
        if (name[i] < '0' || name[i] > '9' || n > 100000) return 0;
        n = n * 10 + uint32_t(name[i] - '0');
    }
    return n;
}

// Pads without cutting: 7 gives "07", 12 gives "12" and 100 gives "100".
std::string TwoDigits(uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The committed sequence of a database region.
uint64_t RegionSequence(const std::vector<uint8_t>& region) {
    // The sequence takes the 8 bytes from 0x75 up to 0x7D, so a shorter region is answered with 0
    // instead of being read past its end.
    return region.size() >= 0x7D ? Be(region.data() + 0x75, 8) : 0;
}

}  // namespace

// Fills one zeroed sector, so whatever is not set here stays 0. The positions and sizes of the
// tables, database and log come from the same constants BuildMetadataArea places them by, and the
// two must stay in step.
std::vector<uint8_t> BuildPrivhead(const PrivheadFields& f, uint32_t ss) {
    std::vector<uint8_t> p(ss, 0);
    std::memcpy(p.data(), "PRIVHEAD", 8);
    // Version 2.12, the minor number FormOfGroup reads at 0x0E; 12 selects the newer form when a
    // database has no records to show one.
    PutBe(p.data() + 0x0C, 2, 2);
    PutBe(p.data() + 0x0E, 12, 2);
    PutBe(p.data() + 0x10, f.timestamp, 8);
    PutBe(p.data() + 0x18, f.tocSequence, 8);
    PutBe(p.data() + 0x20, kPrivheadCopy2, 8);
    PutBe(p.data() + 0x28, kPrivheadCopy1, 8);
    PutText(p.data() + 0x30, f.diskGuid, 64);
    PutText(p.data() + 0x70, kHostGuid, 64);
    PutText(p.data() + 0xB0, f.groupGuid, 64);
    // The field ends at 0x110, 32 bytes on, so a limit of 31 keeps a closing zero.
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
    // Comes last because it is computed from the finished header. Whoever changes a field
    // afterwards must compute it again, as PrivheadForDisk does.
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
        // An entry takes 0x22 bytes, so "config" starts at 0x24 and "log" at 0x46.
        uint8_t* e = t.data() + 0x24 + i * 0x22;
        PutText(e, entries[i].name, 8);
        PutBe(e + 10, uint64_t(entries[i].start), 8);
        PutBe(e + 18, uint64_t(entries[i].sectors), 8);
        PutBe(e + 26, 0x0006000100000000ull, 8);  // the area's flags
    }
    PutBe(t.data() + 8, HeaderChecksum(t.data(), ss), 4);
    return t;
}

static std::vector<uint8_t> NewGroupRegion(const std::string& groupName, const std::string& groupGuid, uint32_t ss) {
    std::vector<uint8_t> region(size_t(kDatabaseSectors) * ss, 0);
    const uint32_t slotBytes = 128, first = 512;
    const uint32_t total = uint32_t(region.size() / slotBytes);
    // Slots are numbered from the start of the region, not from the first slot: 512 / 128 makes
    // the first one number 4, and the room of slots 0 to 3 is left for the header.
    for (uint32_t i = 0; i < total - first / slotBytes; ++i)
        PutBlankSlot(region.data() + first + size_t(i) * slotBytes, slotBytes, i + first / slotBytes);
    // The group's own record takes the place of the blank just written in slot 4.
    PutRecordSlot(region.data() + first, slotBytes, first / slotBytes, 1, BuildGroupRecord({1, groupName, groupGuid}));
    VmdbFields f;
    // Counts the whole region, including the four slots' room before the first one.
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

// Reads the highest numbers in use, then adds the disk record and three records per volume. The
// one refusal comes before the first change to edit, so on false it is untouched. why must not be
// null, and the names chosen are handed back in volumes.
bool AddDiskToDatabase(DatabaseEdit& edit, const GroupForm& form, const std::string& diskGuid,
                       std::vector<AddedVolume>& volumes, std::string* why) {
    // What the group holds: the highest object id, disk and volume names and volume number.
    uint32_t topId = edit.HighestId(), topDisk = 0, topVolume = 0, topNumber = 0;
    for (const VblkRecord& r : edit.Records()) {
        if (r.type == 4) topDisk = std::max(topDisk, NumberAfter(r.name, "Disk"));
        if (r.type == 1) {
            topVolume = std::max(topVolume, NumberAfter(r.name, "Volume"));
            topNumber = std::max<uint32_t>(topNumber, r.volumeNumber);
        }
    }
    // A volume's number is stored in one byte: after number 250 five more volumes fit, and a sixth
    // would be 256.
    if (topNumber + volumes.size() > 255)
        return *why = "the group's volumes are numbered past what a record holds", false;

    // The change is recorded as up to three transactions: the disk joins, its partitions and
    // components are made, then the volumes. From sequence 40 these are 41, 42 and 43.
    const uint64_t joined = edit.Sequence() + 1, parts = joined + 1, made = joined + 2;
    DiskFields disk;
    disk.id = ++topId;
    disk.name = "Disk" + std::to_string(topDisk + 1);
    disk.guid = diskGuid;
    // In the older form the disk record takes the partitions' transaction, 42 in that example,
    // otherwise 41. Both stay below the volumes' 43.
    disk.sequence = form.diskFollowsPartitions && !volumes.empty() ? parts : joined;
    edit.Add(BuildDiskRecord(disk));
    uint32_t k = 0;
    for (AddedVolume& added : volumes) {
        ++k;
        VolumeFields v;
        // Ids are handed out in one run: with 10 the highest so far, the disk gets 11, the first
        // volume 12, its component 13, its partition 14 and the next volume 15.
        v.id = ++topId;
        v.name = added.name = "Volume" + std::to_string(topVolume + k);
        v.number = uint8_t(topNumber + k);
        v.commit = made;
        v.sectors = added.sectors;
        v.partitionType = added.partitionType;
        v.guid = RandomGuidBytes();
        ComponentFields c;
        c.id = ++topId;
        c.name = v.name + "-01";
        c.volumeId = v.id;
        c.commit = parts;
        PartitionFields p;
        p.id = ++topId;
        p.name = disk.name + "-" + TwoDigits(k);
        p.commit = parts;
        p.start = added.start;
        p.sectors = added.sectors;
        // Records refer to one another by id: the partition to its component and disk, the
        // component to its volume. The ids must therefore be set before the records are built.
        p.componentId = c.id;
        p.diskId = disk.id;
        edit.Add(BuildVolumeRecord(v, form));
        edit.Add(BuildComponentRecord(c));
        edit.Add(BuildPartitionRecord(p, form));
    }
    // Without volumes just the first transaction took place, so the database ends at that one and
    // leaves no gap.
    edit.SetSequence(volumes.empty() ? joined : made);
    return true;
}

// Builds a complete area and parses it back, so the model's fields are filled by the parser and
// agree with the bytes. model is left alone when parsing fails.
bool NewGroupModel(const std::vector<uint8_t>& privhead, const std::string& groupName, const std::string& groupGuid,
                   uint32_t ss, LdmMetadata* model, std::string* why) {
    LdmMetadata m;
    m.sectorSize = ss;
    m.privhead = privhead;
    m.config = BuildMetadataArea(privhead, 1, NewGroupRegion(groupName, groupGuid, ss), ss);
    if (!ParseMetadataArea(&m, why)) return false;
    *model = std::move(m);
    return true;
}

// Starts from a member's header, so the group's name, GUID and layout carry over, and replaces
// just what belongs to the disk: its GUID, timestamp and places.
std::vector<uint8_t> PrivheadForDisk(const std::vector<uint8_t>& member, const DiskPlace& place, uint32_t ss) {
    std::vector<uint8_t> p = member;
    p.resize(ss, 0);
    // PutText does not pad, so without this a shorter GUID would keep the end of the member's.
    std::memset(p.data() + 0x30, 0, 64);
    PutText(p.data() + 0x30, place.diskGuid, 64);
    PutBe(p.data() + 0x10, place.timestamp, 8);
    PutBe(p.data() + 0x11B, uint64_t(place.dataStart), 8);
    PutBe(p.data() + 0x123, uint64_t(place.dataSize), 8);
    PutBe(p.data() + 0x12B, uint64_t(place.configStart), 8);
    PutBe(p.data() + 8, HeaderChecksum(p.data(), ss), 4);
    return p;
}

// Copies the model's whole area, then exchanges the private headers, the database and, where there
// is a new one, the log. The rest, such as the TOCBLOCKs, stays as the model has it.
std::vector<uint8_t> AreaForDisk(const LdmMetadata& model, const std::vector<uint8_t>& privhead,
                                 const std::vector<uint8_t>& database) {
    const uint32_t ss = model.sectorSize;
    std::vector<uint8_t> area = model.config;
    // Finds the header copies by their signature at sector starts instead of at fixed places. It
    // runs before the database is laid in, so the new database's bytes are not searched.
    for (size_t at = 0; at + ss <= area.size(); at += ss)
        if (std::memcmp(area.data() + at, "PRIVHEAD", 8) == 0)
            std::copy(privhead.begin(), privhead.end(), area.begin() + long(at));
    const size_t databaseAt = size_t(model.databaseStart) * ss;
    // Cut at the end of the area. The model's database must start inside the area, or the
    // subtraction would wrap.
    std::copy(database.begin(), database.begin() + long(std::min(database.size(), area.size() - databaseAt)),
              area.begin() + long(databaseAt));
    // An empty answer leaves the log that came with the model's area.
    const std::vector<uint8_t> klog = KlogFor(model, database);
    if (!klog.empty()) std::copy(klog.begin(), klog.end(), area.begin() + long(model.logStart * ss));
    return area;
}

std::vector<uint8_t> BuildMetadataArea(const std::vector<uint8_t>& privhead, uint64_t tocSequence,
                                       const std::vector<uint8_t>& region, uint32_t ss) {
    std::vector<uint8_t> area(size_t(kAreaSectors) * ss, 0);
    const auto at = [&](int64_t sector) { return area.begin() + long(sector * ss); };
    const std::vector<uint8_t> toc = BuildTocblock(tocSequence, ss);
    // The log gets the region's own committed sequence, so the two agree from the start.
    std::vector<uint8_t> klog = NewKlog(ss, RegionSequence(region));
    std::copy(toc.begin(), toc.end(), at(kTocCopy1));
    std::copy(toc.begin(), toc.end(), at(kTocCopy2));
    // A region longer than its place is cut so that it cannot run into what follows; a shorter one
    // leaves zeros behind it.
    std::copy(region.begin(), region.begin() + long(std::min<size_t>(region.size(), kDatabaseSectors * ss)),
              at(kDatabaseAt));
    std::copy(klog.begin(), klog.end(), at(kLogAt));
    std::copy(privhead.begin(), privhead.end(), at(kPrivheadCopy1));
    std::copy(privhead.begin(), privhead.end(), at(kPrivheadCopy2));
    return area;
}

}  // namespace ldm
