#include "LdmConvertToBasic.h"

#include "LdmDatabaseRules.h"

#include "LdmCapturingDevice.h"
#include "LdmDiskFiles.h"
#include "LdmGroupChangeRecord.h"
#include "LdmVolumeGroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace ldm {

namespace {

// The sectors of an NTFS boot sector and its copy in a volume at `start` over `sectors` (the
// copy lies in the volume's last sector, or where the boot sector's own count puts it) that
// hold one; each with its bytes.
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> NtfsBootSectors(int fd, uint32_t ss, uint64_t start,
                                                                       uint64_t sectors) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> found;
    const auto read = [&](uint64_t at) {
        std::vector<uint8_t> sector(ss);
        if (::pread(fd, sector.data(), ss, off_t(at * ss)) != ssize_t(ss)) return std::vector<uint8_t>();
        if (std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0 || sector[510] != 0x55 || sector[511] != 0xAA)
            return std::vector<uint8_t>();
        return sector;
    };
    std::vector<uint8_t> boot = read(start);
    if (boot.empty() || sectors == 0) return found;
    uint64_t counted = 0;
    for (int i = 7; i >= 0; --i) counted = counted << 8 | boot[0x28 + i];
    found.emplace_back(start, boot);
    std::set<uint64_t> copies = {start + sectors - 1};
    if (counted > 0 && counted < sectors) copies.insert(start + counted);
    for (uint64_t at : copies) {
        std::vector<uint8_t> copy = read(at);
        if (!copy.empty() && at != start) found.emplace_back(at, std::move(copy));
    }
    return found;
}

std::string KindOf(const LdmMetadata& m, const VblkRecord& component) {
    if (component.componentType == 1) return "striped";
    if (component.componentType == 3) return "RAID-5";
    const VblkRecord* volume = m.Find(1, component.parent);
    if (component.children > 1) return "spanned";
    return volume && volume->children > 1 ? "mirrored" : "simple";
}

// The converted disk's steps: its boot sectors' patches, its basic table's sectors, the
// metadata to clear.
bool StepsOfConversion(int fd, const ConvertToBasicPlan& plan, ConvertedDiskSteps* steps, std::string* why) {
    const uint32_t ss = plan.disk.sectorSize;
    if (!IdentityOfDisk(fd, ss, &steps->disk)) return *why = "the disk cannot be read", false;
    steps->disk.diskGuid = plan.disk.diskGuid;
    steps->oldSequence = plan.disk.CommittedSequence();
    steps->oldBytes = uint32_t(plan.disk.UsedBytes());
    steps->oldHash = HashDatabase(plan.disk.Vmdb(), steps->oldBytes);
    for (const ConvertedVolume& volume : plan.volumes) {
        if (volume.start > 0xFFFFFFFFu) continue;
        for (const auto& found : NtfsBootSectors(fd, ss, volume.start, volume.sectors))
            steps->patches.push_back({found.first, uint32_t(volume.start)});
    }
    CapturingDevice device(fd, ss, steps->disk.bytes);
    if (platform::WriteDiskLayout(device, plan.layout) != ERROR_SUCCESS || device.runs.empty())
        return *why = "the disk's basic table cannot be laid out", false;
    steps->table = std::move(device.runs);
    for (const platform::PartitionRecord& r : plan.layout.partitions)
        steps->partitions.emplace_back(r.startLba, r.sectorCount);
    steps->clears = {{uint64_t(plan.disk.privheadSector) * ss, ss},
                     {uint64_t(plan.disk.configStart) * ss, plan.disk.config.size()}};
    return true;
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
    }
    if (!blocking.empty()) {
        std::string names;
        for (const std::string& b : blocking) names += (names.empty() ? "" : ", ") + b;
        return "the disk holds part of " + names +
               ", which lies on other disks too; only a disk whose volumes lie whole on it (simple volumes, "
               "one side of a mirror) converts to basic";
    }
    // The group's database without the disk: its records go, the volumes' child counts are
    // lowered (a volume left without components goes too) and the sequence moves on.
    DatabaseEdit edit(m);
    const uint64_t sequence = m.CommittedSequence() + 1;
    for (const VblkRecord& r : edit.Records())
        if (r.type == 4 && r.id == self->id) edit.Remove(r);
    for (const Place& place : places) edit.Remove(*place.partition);
    for (const VblkRecord& r : edit.Records())
        if (r.type == 2 && goneComponents.count(r.id)) edit.Remove(r);
    for (const VblkRecord& volume : edit.Records()) {
        if (volume.type != 1) continue;
        uint32_t lost = 0;
        for (const VblkRecord& c : m.records)
            if (c.type == 2 && c.parent == volume.id && goneComponents.count(c.id)) ++lost;
        if (lost == 0) continue;
        if (lost >= volume.children) {
            edit.Remove(volume);
            continue;
        }
        if (volume.childrenLength == 0 || volume.childrenLength > 4)
            return "volume " + volume.name + "'s record cannot be changed";
        std::vector<uint8_t> bytes = edit.BytesOf(volume);
        uint32_t children = volume.children - lost;
        for (size_t i = volume.childrenLength; i-- > 0; children >>= 8)
            bytes[8 + volume.childrenAt + i] = uint8_t(children);
        PutRecordField64(bytes, volume.commitAt, sequence);
        edit.Replace(volume, std::move(bytes));
    }
    // The volumes that lost a side carry the change; when none did (the disk held whole volumes
    // only), what is left of the group does. The group's last disk leaves no database behind.
    uint32_t disksLeft = 0;
    for (const VblkRecord& r : m.records) disksLeft += r.type == 4;
    if (disksLeft > 1) {
        CarryChangeSequence(edit, {self->id}, sequence);
        if (const std::string refusal = BuildGroupDatabase(edit, {}, &p.database); !refusal.empty())
            return "the group's database cannot be changed: " + refusal;
    }

    // The other members: their databases must be this one, byte for byte.
    const size_t used = m.UsedBytes();
    for (const platform::DiskRecord& d : disks) {
        if (d.number == number) continue;
        Fd other(platform::OpenDiskImage(d, false));
        LdmMetadata om;
        std::string otherWhy;
        if (other.fd < 0) continue;
        if (!ReadLdmMetadata(other.fd, d.sectorSize ? d.sectorSize : 512, &om, &otherWhy)) {
            // A dynamic disk whose database cannot be read may be of this group: converting
            // without it would leave it listing this disk.
            if (otherWhy == kNoLdmPartition) continue;
            return "disk " + std::to_string(d.number) + " is a dynamic disk whose database cannot be read (" +
                   otherWhy + "); it may belong to this disk's group";
        }
        if (om.groupGuid != m.groupGuid) continue;
        if (om.UsedBytes() != used || std::memcmp(om.Vmdb(), m.Vmdb(), used) != 0)
            return "disk " + std::to_string(d.number) + " of the group holds another version of its database";
        p.members.emplace_back(d.number, std::move(om));
    }
    for (const auto& [n, om] : p.members)
        if (std::string why; !CanWriteDatabase(om, p.database.size(), &why))
            return "disk " + std::to_string(n) + " cannot take the group's changed database: " + why;

    // The basic table: the volumes' places as partitions; on GPT the LDM entries go, the rest stays.
    platform::DiskLayout& layout = p.layout;
    std::vector<platform::PartitionRecord> kept;
    if (layout.style == PARTITION_STYLE_GPT) {
        // The reserved partition gets back the MiB the metadata partition took from its start.
        const platform::PartitionRecord* metadata = nullptr;
        for (const platform::PartitionRecord& r : layout.partitions)
            if (r.typeGuid == PARTITION_LDM_METADATA_GUID) metadata = &r;
        for (const platform::PartitionRecord& r : layout.partitions) {
            if (r.typeGuid == PARTITION_LDM_METADATA_GUID || r.typeGuid == PARTITION_LDM_DATA_GUID) continue;
            kept.push_back(r);
            if (metadata && r.typeGuid == PARTITION_MSFT_RESERVED_GUID &&
                r.startLba == metadata->startLba + metadata->sectorCount) {
                kept.back().startLba = metadata->startLba;
                kept.back().sectorCount += metadata->sectorCount;
            }
        }
    } else if (places.size() > 4) {
        return "an MBR disk holds four partitions at most, and this disk has " + std::to_string(places.size()) +
               " volumes";
    }
    for (const Place& place : places) {
        platform::PartitionRecord r;
        r.startLba = uint64_t(m.dataStart) + place.partition->start;
        r.sectorCount = place.partition->size;
        ConvertedVolume v;
        v.start = r.startLba;
        v.sectors = r.sectorCount;
        v.name = place.volume->name;
        v.sidesLeft = place.volume->children - 1;
        p.volumes.push_back(v);
        if (layout.style == PARTITION_STYLE_GPT) {
            r.typeGuid = PARTITION_BASIC_DATA_GUID;
            r.partitionGuid = platform::NewRandomGuid();
            r.name = u"Basic data partition";
        } else {
            r.mbrType = place.volume->partitionType ? place.volume->partitionType : 0x07;
        }
        kept.push_back(r);
    }
    std::sort(p.volumes.begin(), p.volumes.end(),
              [](const ConvertedVolume& a, const ConvertedVolume& b) { return a.start < b.start; });
    std::sort(kept.begin(), kept.end(), [](const platform::PartitionRecord& a, const platform::PartitionRecord& b) {
        return a.startLba < b.startLba;
    });
    for (size_t i = 0; i < kept.size(); ++i) kept[i].number = DWORD(i + 1);
    layout.partitions = std::move(kept);
    layout.extendedStart = layout.extendedCount = 0;
    *plan = std::move(p);
    return std::string();
}

bool WriteConvertedDisk(int fd, const ConvertedDiskSteps& steps, const WriteGate& gate, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const uint32_t ss = steps.disk.sectorSize;
    // A partition's NTFS counts its start in its boot sector (hidden sectors); Windows starts
    // only from one where it is right. Written while the disk still reads as dynamic, so that a
    // disk that reads as basic has it right. A sector that no longer holds an NTFS boot sector
    // is left as it is.
    for (const ConvertedDiskSteps::BootPatch& patch : steps.patches) {
        std::vector<uint8_t> sector(ss);
        if (::pread(fd, sector.data(), ss, off_t(patch.sector * ss)) != ssize_t(ss))
            return fail("the boot sector at sector " + std::to_string(patch.sector) + " cannot be read");
        if (std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0 || sector[510] != 0x55 || sector[511] != 0xAA) continue;
        uint8_t hidden[4];
        for (int i = 0; i < 4; ++i) hidden[i] = uint8_t(patch.hidden >> (8 * i));
        if (std::memcmp(sector.data() + 0x1C, hidden, 4) == 0) continue;
        std::memcpy(sector.data() + 0x1C, hidden, 4);
        if (gate && !gate()) return fail("stopped");
        if (::pwrite(fd, sector.data(), ss, off_t(patch.sector * ss)) != ssize_t(ss) || ::fdatasync(fd) != 0)
            return fail("the boot sector at sector " + std::to_string(patch.sector) + " cannot be written");
    }
    // The basic table's sectors in the order the table writer puts them: the old table stays
    // what a reader finds until the last of them.
    if (gate && !gate()) return fail("stopped");
    for (const ConvertedDiskSteps::Run& run : steps.table)
        if (::pwrite(fd, run.bytes.data(), run.bytes.size(), off_t(run.sector * ss)) != ssize_t(run.bytes.size()))
            return fail("the disk's basic table cannot be written");
    if (::fdatasync(fd) != 0) return fail("the disk's basic table cannot be written");
    {
        platform::FileSectorDevice device(fd, ss, uint64_t(platform::DiskImageSize(fd)));
        platform::NoteTableWritten(device);
    }
    // Nothing reads the dynamic-disk metadata any more: the private header and its copies, the
    // TOCBLOCKs and the database are cleared.
    for (const auto& [offset, length] : steps.clears) {
        const std::vector<uint8_t> zeros(size_t(length), 0);
        if (gate && !gate()) return fail("stopped");
        if (::pwrite(fd, zeros.data(), zeros.size(), off_t(offset)) != ssize_t(zeros.size()) || ::fdatasync(fd) != 0)
            return fail("the disk's dynamic-disk metadata cannot be cleared");
    }
    return true;
}

bool RunConvertToBasic(const std::vector<platform::DiskRecord>& disks, const ConvertToBasicPlan& plan,
                       const WriteGate& gate, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const platform::DiskRecord* record = RecordOf(disks, plan.diskNumber);
    Fd fd(record ? platform::OpenDiskImage(*record, true) : -1);
    if (fd.fd < 0) return fail("the disk cannot be opened for writing");

    // The record the next start finishes the change from: every member's database before and
    // after, and the disk's own steps.
    GroupChange change;
    change.kind = GroupChange::kConvertToBasic;
    change.groupGuid = plan.disk.groupGuid;
    std::vector<std::unique_ptr<Fd>> members;
    std::string reason;
    if (!NoChangeWaiting(plan.diskNumber, &reason) ||
        !PrepareMemberChanges(disks, plan.members, plan.database, &members, &change, &reason))
        return fail(reason);
    change.converts = true;
    if (!StepsOfConversion(fd.fd, plan, &change.converted, &reason)) return fail(reason);
    const std::string path = GroupChangeRecordPathOf(plan.diskNumber);
    if (!SaveGroupChange(path, change, &reason)) return fail(reason);

    // Stopped before any write, the record goes; after one, it stays for the next start.
    int written = 0;
    if (!WriteMemberDatabases(plan.members, members, plan.database, gate, written, path, &reason)) return fail(reason);
    if (!WriteConvertedDisk(fd.fd, change.converted, CountingGate(gate, written), &reason)) {
        if (written == 0) RemoveGroupChange(path);
        return fail(reason);
    }
    RemoveGroupChange(path);
    return true;
}

}  // namespace ldm
