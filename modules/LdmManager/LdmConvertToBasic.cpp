#include "LdmConvertToBasic.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace ldm {

namespace {

void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Closes a descriptor when it goes.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

const platform::DiskRecord* RecordOf(const std::vector<platform::DiskRecord>& disks, int number) {
    for (const platform::DiskRecord& d : disks)
        if (d.number == number) return &d;
    return nullptr;
}

std::string KindOf(const LdmMetadata& m, const VblkRecord& component) {
    if (component.componentType == 1) return "striped";
    if (component.componentType == 3) return "RAID-5";
    const VblkRecord* volume = m.Find(1, component.parent);
    if (component.children > 1) return "spanned";
    return volume && volume->children > 1 ? "mirrored" : "simple";
}

}  // namespace

std::string PlanConvertToBasic(const std::vector<platform::DiskRecord>& disks, int number, ConvertToBasicPlan* plan) {
    const platform::DiskRecord* record = RecordOf(disks, number);
    if (!record) return "the disk is not in the disk table";
    const uint32_t ss = record->sectorSize ? record->sectorSize : 512;
    Fd fd(platform::OpenDiskImage(*record, false));
    if (fd.fd < 0) return "the disk cannot be opened";
    ConvertToBasicPlan p;
    p.diskNumber = number;
    std::string why;
    if (!ReadLdmMetadata(fd.fd, ss, &p.disk, &why)) return "the disk's dynamic-disk database cannot be used: " + why;
    const LdmMetadata& m = p.disk;
    {
        const int64_t size = platform::DiskImageSize(fd.fd);
        platform::FileSectorDevice device(fd.fd, ss, uint64_t(size));
        if (platform::ReadDiskLayout(device, &p.layout) != ERROR_SUCCESS) return "the disk's table cannot be read";
    }

    const VblkRecord* self = nullptr;
    for (const VblkRecord& r : m.records)
        if (r.type == 4 && r.guid == m.diskGuid) self = &r;
    if (!self) return "the group's database does not list the disk";

    // What goes: the disk, its partitions, their components; volumes lose those components.
    std::set<uint32_t> goneSlots;
    std::vector<std::string> blocking;
    struct Place {
        const VblkRecord* partition;
        const VblkRecord* volume;
    };
    std::vector<Place> places;
    std::set<uint32_t> goneComponents;
    for (const VblkRecord& r : m.records) {
        if (r.type != 3 || r.diskId != self->id) continue;
        const VblkRecord* component = m.Find(2, r.parent);
        const VblkRecord* volume = component ? m.Find(1, component->parent) : nullptr;
        if (!component || !volume) return "the group's database is not sound";
        const std::string kind = KindOf(m, *component);
        if (component->children != 1 || component->componentType != 2) {
            const std::string named = volume->name + " (" + kind + ")";
            if (std::find(blocking.begin(), blocking.end(), named) == blocking.end()) blocking.push_back(named);
            continue;
        }
        places.push_back({&r, volume});
        goneComponents.insert(component->id);
        for (uint32_t s : r.entries) goneSlots.insert(s);
        for (uint32_t s : component->entries) goneSlots.insert(s);
    }
    if (!blocking.empty()) {
        std::string names;
        for (const std::string& b : blocking) names += (names.empty() ? "" : ", ") + b;
        return "the disk holds part of " + names +
               ", which lies on other disks too; only a disk whose volumes lie whole on it (simple volumes, "
               "one side of a mirror) converts to basic";
    }
    for (uint32_t s : self->entries) goneSlots.insert(s);

    // The group's database without the disk: its records' slots made blank, the volumes' child
    // counts lowered (a volume left without components goes too), the counts and sequence moved on.
    const size_t used = m.UsedBytes();
    p.database.assign(m.Vmdb(), m.Vmdb() + used);
    const uint64_t sequence = m.CommittedSequence() + 1;
    uint32_t goneVolumes = 0;
    for (const VblkRecord& volume : m.records) {
        if (volume.type != 1) continue;
        uint32_t lost = 0;
        for (const VblkRecord& c : m.records)
            if (c.type == 2 && c.parent == volume.id && goneComponents.count(c.id)) ++lost;
        if (lost == 0) continue;
        if (lost >= volume.children) {
            ++goneVolumes;
            for (uint32_t s : volume.entries) goneSlots.insert(s);
            continue;
        }
        if (volume.entries.size() != 1 || volume.childrenLength == 0 || volume.childrenLength > 4)
            return "volume " + volume.name + "'s record cannot be changed";
        uint8_t* data = p.database.data() + m.firstSlotOffset + size_t(volume.entries[0]) * m.slotBytes + 0x18;
        uint32_t children = volume.children - lost;
        for (size_t i = volume.childrenLength; i-- > 0; children >>= 8) data[volume.childrenAt + i] = uint8_t(children);
        PutBe64(data + volume.commitAt, sequence);
    }
    for (uint32_t s : goneSlots) {
        uint8_t* slot = p.database.data() + m.firstSlotOffset + size_t(s) * m.slotBytes;
        std::memset(slot + 8, 0, m.slotBytes - 8);
    }
    uint8_t* vmdb = p.database.data();
    uint32_t disksLeft = 0, partitionsLeft = 0;
    for (const VblkRecord& r : m.records) {
        disksLeft += r.type == 4;
        partitionsLeft += r.type == 3 && r.diskId != self->id;
    }
    PutBe64(vmdb + 0x75, sequence);
    PutBe64(vmdb + 0x7D, sequence);
    for (unsigned at : {0x85u, 0xA1u}) {
        PutBe32(vmdb + at, Be32(vmdb + at) - goneVolumes);
        PutBe32(vmdb + at + 4, Be32(vmdb + at + 4) - uint32_t(goneComponents.size()));
        PutBe32(vmdb + at + 8, partitionsLeft);
        PutBe32(vmdb + at + 12, disksLeft - 1);
    }

    // The other members: their databases must be this one, byte for byte.
    for (const platform::DiskRecord& d : disks) {
        if (d.number == number) continue;
        Fd other(platform::OpenDiskImage(d, false));
        LdmMetadata om;
        if (other.fd < 0 || !ReadLdmMetadata(other.fd, d.sectorSize ? d.sectorSize : 512, &om, nullptr) ||
            om.groupGuid != m.groupGuid)
            continue;
        if (om.UsedBytes() != used || std::memcmp(om.Vmdb(), m.Vmdb(), used) != 0)
            return "disk " + std::to_string(d.number) + " of the group holds another version of its database";
        p.members.emplace_back(d.number, std::move(om));
    }

    // The basic table: the volumes' places as partitions; on GPT the LDM entries go, the rest stays.
    platform::DiskLayout& layout = p.layout;
    std::vector<platform::PartitionRecord> kept;
    if (layout.style == PARTITION_STYLE_GPT) {
        for (const platform::PartitionRecord& r : layout.partitions)
            if (r.typeGuid != PARTITION_LDM_METADATA_GUID && r.typeGuid != PARTITION_LDM_DATA_GUID) kept.push_back(r);
    } else if (places.size() > 4) {
        return "an MBR disk holds four partitions at most, and this disk has " + std::to_string(places.size()) +
               " volumes";
    }
    for (const Place& place : places) {
        platform::PartitionRecord r;
        r.startLba = uint64_t(m.dataStart) + place.partition->start;
        r.sectorCount = place.partition->size;
        if (layout.style == PARTITION_STYLE_GPT) {
            r.typeGuid = PARTITION_BASIC_DATA_GUID;
            r.partitionGuid = platform::NewRandomGuid();
            r.name = u"Basic data partition";
        } else {
            r.mbrType = place.volume->partitionType ? place.volume->partitionType : 0x07;
        }
        kept.push_back(r);
    }
    std::sort(kept.begin(), kept.end(), [](const platform::PartitionRecord& a, const platform::PartitionRecord& b) {
        return a.startLba < b.startLba;
    });
    for (size_t i = 0; i < kept.size(); ++i) kept[i].number = DWORD(i + 1);
    layout.partitions = std::move(kept);
    layout.extendedStart = layout.extendedCount = 0;
    *plan = std::move(p);
    return std::string();
}

bool RunConvertToBasic(const std::vector<platform::DiskRecord>& disks, const ConvertToBasicPlan& plan,
                       const WriteGate& gate, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    for (const auto& [number, member] : plan.members) {
        const platform::DiskRecord* record = RecordOf(disks, number);
        Fd fd(record ? platform::OpenDiskImage(*record, true) : -1);
        if (fd.fd < 0) return fail("disk " + std::to_string(number) + " cannot be opened for writing");
        std::string reason;
        if (!WriteDatabase(fd.fd, member, plan.database, gate, &reason))
            return fail("disk " + std::to_string(number) + ": " + reason);
    }
    const platform::DiskRecord* record = RecordOf(disks, plan.diskNumber);
    Fd fd(record ? platform::OpenDiskImage(*record, true) : -1);
    if (fd.fd < 0) return fail("the disk cannot be opened for writing");
    const uint32_t ss = plan.disk.sectorSize;
    {
        if (gate && !gate()) return fail("stopped");
        platform::FileSectorDevice device(fd.fd, ss, uint64_t(platform::DiskImageSize(fd.fd)));
        if (platform::WriteDiskLayout(device, plan.layout) != ERROR_SUCCESS)
            return fail("the disk's basic table cannot be written");
    }
    // Nothing reads the dynamic-disk metadata any more: the private header and its copies, the
    // TOCBLOCKs and the database are cleared.
    const std::vector<uint8_t> zeros(plan.disk.config.size(), 0);
    const struct {
        int64_t offset;
        size_t size;
    } clears[] = {{plan.disk.privheadSector * ss, ss}, {plan.disk.configStart * ss, zeros.size()}};
    for (const auto& c : clears) {
        if (gate && !gate()) return fail("stopped");
        if (::pwrite(fd.fd, zeros.data(), c.size, c.offset) != ssize_t(c.size) || ::fdatasync(fd.fd) != 0)
            return fail("the disk's dynamic-disk metadata cannot be cleared");
    }
    return true;
}

}  // namespace ldm
