// Convert to Dynamic (see LdmConvertToDynamic.h).
#include "LdmConvertToDynamic.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "LdmCapturingDevice.h"
#include "LdmDiskFiles.h"
#include "LdmConvertToBasic.h"
#include "LdmNewDatabase.h"
#include "LdmDatabaseRules.h"
#include "LdmGroupForm.h"
#include "LdmRecordBuild.h"
#include "LdmVolumeGroup.h"

namespace ldm {

namespace {

constexpr int64_t kMbrDataStart = 63;  // where Windows starts an MBR disk's data area
constexpr int64_t kMbrPrivhead = 6;

// Reads a fixed-size text field that need not end in a zero byte: the scan stops at the first zero
// or after `max` bytes, so a field filled to its end is returned whole and nothing past it is
// read.
std::string Text(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// These are the MBR types of extended partitions. Such an entry only encloses logical partitions
// and has no file system of its own, so it becomes no volume.
bool IsContainer(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::string Partition(const platform::PartitionRecord& r) { return "partition " + std::to_string(r.number); }

// The MBR type a GPT volume's record keeps, from its file system's boot sector.
uint8_t TypeOfFileSystem(int fd, uint32_t ss, uint64_t start) {
    std::vector<uint8_t> boot(ss);
    // A boot sector that cannot be read does not stop the planning: the volume gets 0x07, the same
    // type as NTFS, exFAT and anything unrecognised.
    if (!PreadAll(fd, boot.data(), ss, int64_t(start * ss))) return 0x07;
    if (std::memcmp(boot.data() + 0x52, "FAT32   ", 8) == 0) return 0x0C;
    // Four characters are compared so that both "FAT12" and "FAT16" match. FAT32 keeps its label
    // at another offset, 0x52, and is tested first.
    if (std::memcmp(boot.data() + 0x36, "FAT1", 4) == 0) return 0x06;
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0 || std::memcmp(boot.data() + 3, "EXFAT   ", 8) == 0)
        return 0x07;
    return 0x07;
}

// Two tables count as the same when their style, their number of partitions and each partition's
// start, length and type agree, in list order. Names, partition GUIDs and active flags are not
// compared.
bool SameTable(const platform::DiskLayout& a, const platform::DiskLayout& b) {
    if (a.style != b.style || a.partitions.size() != b.partitions.size()) return false;
    for (size_t i = 0; i < a.partitions.size(); ++i) {
        const platform::PartitionRecord &x = a.partitions[i], &y = b.partitions[i];
        if (x.startLba != y.startLba || x.sectorCount != y.sectorCount || x.mbrType != y.mbrType ||
            !(x.typeGuid == y.typeGuid))
            return false;
    }
    return true;
}

// The basic table's partitions as simple volumes and the table the disk gets; empty or why not.
std::string PlanTables(int fd, ConvertToDynamicPlan& p) {
    const uint32_t ss = p.sectorSize;
    const platform::DiskLayout& basic = p.basic;
    platform::DiskLayout& dynamic = p.dynamic;
    // The copy carries over the disk-wide fields of the basic table; the partition list alone is
    // emptied and built anew below.
    dynamic = basic;
    dynamic.partitions.clear();
    if (basic.style == PARTITION_STYLE_MBR) {
        // The metadata area takes the disk's tail and the data area ends where it begins. With
        // 2097152 sectors and an area of 2048, configStart is 2095104 and the single partition
        // covers sectors 63 to 2095103, which is 2095041 sectors.
        p.configStart = int64_t(basic.totalSectors) - p.areaSectors;
        if (p.configStart <= kMbrDataStart) return "the disk is too small to become dynamic";
        // An MBR entry holds its sector count in 32 bits, so a longer data area could not be
        // written into the table.
        if (p.configStart - kMbrDataStart > 0xFFFFFFFFll)
            return "the disk is larger than the one partition of an MBR dynamic disk can span (2 TiB)";
        for (const platform::PartitionRecord& r : basic.partitions) {
            if (r.mbrType == 0x42) return "the disk is a dynamic disk already";
            // The sum is the first sector after the partition, so one that ends exactly at
            // configStart passes. The test stands before the container test, so an extended
            // partition that reaches into the area is refused even when its logical partitions end
            // earlier.
            if (int64_t(r.startLba + r.sectorCount) > p.configStart)
                return Partition(r) +
                       " reaches into the disk's last MiB, where a dynamic disk keeps its database; shrink it by "
                       "1 MiB first";
            if (IsContainer(r.mbrType)) continue;
            if (int64_t(r.startLba) < kMbrDataStart)
                return Partition(r) + " starts before sector 63, where a dynamic disk's data area begins";
            if (r.bootIndicator)
                return Partition(r) +
                       " is the active partition the computer starts from; a dynamic MBR disk keeps no active "
                       "partition";
            // The name stays empty until AddDiskToDatabase has given the volume one;
            // PlanConvertToDynamic then fills it in.
            p.volumes.push_back({"", r.startLba, r.sectorCount, r.mbrType, r.number});
        }
        std::vector<uint8_t> sector(ss);
        // The private header will overwrite this sector, and no partition entry shows whether
        // something else uses it. It must therefore read as all zeros, and a single other byte
        // refuses the disk.
        if (!PreadAll(fd, sector.data(), ss, kMbrPrivhead * ss)) return "the disk cannot be read";
        if (std::any_of(sector.begin(), sector.end(), [](uint8_t b) { return b != 0; }))
            return "sector 6 of the disk, where a dynamic disk keeps its header, is in use (a boot loader may lie "
                   "there)";
        // Set on the MBR path alone. On GPT it keeps its default of -1, which tells
        // RunConvertToDynamic to write no separate header sector.
        p.privheadSector = kMbrPrivhead;
        p.dataStart = kMbrDataStart;
        p.dataSize = p.configStart - kMbrDataStart;
        platform::PartitionRecord ldm;
        ldm.startLba = uint64_t(kMbrDataStart);
        ldm.sectorCount = uint64_t(p.dataSize);
        ldm.mbrType = 0x42;
        ldm.number = 1;
        dynamic.partitions.push_back(ldm);
        // The layout was copied from the basic table and would still describe its extended
        // partition, which the single 0x42 partition replaces.
        dynamic.extendedStart = dynamic.extendedCount = 0;
        return std::string();
    }
    if (basic.style != PARTITION_STYLE_GPT) return "the disk has no partition table";

    // Points into basic.partitions and is compared by address in the second loop, so that list
    // must not change in between. The first loop has to end before any partition is judged,
    // because the data area's bounds come from the reserved partition wherever it stands in the
    // list.
    const platform::PartitionRecord* reserved = nullptr;
    for (const platform::PartitionRecord& r : basic.partitions) {
        if (r.typeGuid == PARTITION_LDM_METADATA_GUID || r.typeGuid == PARTITION_LDM_DATA_GUID)
            return "the disk is a dynamic disk already";
        if (r.typeGuid == PARTITION_MSFT_RESERVED_GUID) {
            if (reserved) return "the disk holds two Microsoft reserved partitions";
            reserved = &r;
        }
    }
    if (!reserved)
        return "a GPT disk becomes dynamic only with a Microsoft reserved partition, whose first MiB takes the "
               "dynamic disk's database; this disk has none";
    // Equality is refused too: the reserved partition must keep at least one sector after giving
    // up the area.
    if (int64_t(reserved->sectorCount) <= p.areaSectors)
        return "the Microsoft reserved partition is too small to give 1 MiB to the dynamic disk's database";
    // The area takes the front of the reserved partition and the data area starts after its end.
    // With a reserved partition at sector 2048 of 32768 sectors and an area of 2048, the metadata
    // lies at 2048 to 4095, the reserved partition keeps 30720 sectors from 4096, and the data
    // area starts at 34816.
    p.configStart = int64_t(reserved->startLba);
    p.dataStart = int64_t(reserved->startLba + reserved->sectorCount);
    p.dataSize = int64_t(basic.lastUsableLba) + 1 - p.dataStart;
    for (const platform::PartitionRecord& r : basic.partitions) {
        // Each entry is copied and only what changes is altered, so a partition retyped to LDM
        // data keeps its place and its partition GUID. The order of the branches matters: the
        // later tests for system and basic data partitions are reached only when the position test
        // above them failed, which is why they can name the wrong place as the reason.
        platform::PartitionRecord kept = r;
        if (&r == reserved) {
            kept.startLba += uint64_t(p.areaSectors);
            kept.sectorCount -= uint64_t(p.areaSectors);
        } else if (r.typeGuid == PARTITION_SYSTEM_GUID && int64_t(r.startLba) < p.configStart) {
            // The EFI system partition before the reserved one stays outside the data area.
        } else if (r.typeGuid == PARTITION_BASIC_DATA_GUID && int64_t(r.startLba) >= p.dataStart) {
            // A GPT entry has no MBR type, yet the volume's record keeps one, so it is derived
            // from the boot sector.
            p.volumes.push_back({"", r.startLba, r.sectorCount, TypeOfFileSystem(fd, ss, r.startLba), r.number});
            kept.typeGuid = PARTITION_LDM_DATA_GUID;
            kept.name = u"LDM data partition";
        } else if (r.typeGuid == PARTITION_SYSTEM_GUID) {
            return Partition(r) +
                   " is an EFI system partition after the Microsoft reserved partition, inside what "
                   "would be the dynamic disk's data area";
        } else if (r.typeGuid == PARTITION_BASIC_DATA_GUID) {
            return Partition(r) +
                   " lies before the Microsoft reserved partition, outside what would be the "
                   "dynamic disk's data area";
        } else {
            return Partition(r) + " is of a kind (" + platform::GuidToString(r.typeGuid) +
                   ") that a dynamic disk does not hold; only basic data partitions become volumes";
        }
        dynamic.partitions.push_back(kept);
    }
    platform::PartitionRecord metadata;
    metadata.startLba = uint64_t(p.configStart);
    metadata.sectorCount = uint64_t(p.areaSectors);
    metadata.typeGuid = PARTITION_LDM_METADATA_GUID;
    metadata.partitionGuid = platform::NewRandomGuid();
    metadata.name = u"LDM metadata partition";
    metadata.gptEntry = -1;
    // Appended last although it lies before the shortened reserved partition, so the list is not
    // in disk order.
    dynamic.partitions.push_back(metadata);
    return std::string();
}

std::string HostGroupName() {
    char host[256] = {};
    // The call is given one byte less than the buffer, which keeps the final zero in place even if
    // a long name is cut without a terminator. A failed call or an empty name falls back to a
    // fixed one.
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "DISKWRIGHT");
    std::string name(host);
    // Keeps the part before the first dot, at most 28 characters; with no dot, find returns npos
    // and 28 is the limit. With the suffix the name has at most 31 characters, as many as are read
    // back from a private header. A host "build-7.lan" gives "BUILD-7Dg0".
    name = name.substr(0, std::min<size_t>(name.find('.'), 28));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::toupper(uint8_t(c))); });
    return name + "Dg0";
}

}  // namespace

// Works on a local plan that is moved to the caller's at the very end, so a refusal leaves `*plan`
// as it was. The steps depend on each other: the group's members give the area size, that size and
// the table give the data area, and the data area gives the volumes' offsets in the database.
std::string PlanConvertToDynamic(const std::vector<platform::DiskRecord>& disks, int number,
                                 ConvertToDynamicPlan* plan) {
    const platform::DiskRecord* record = RecordOf(disks, number);
    if (!record) return "the disk is not in the disk table";
    ConvertToDynamicPlan p;
    p.diskNumber = number;
    p.sectorSize = record->sectorSize ? record->sectorSize : 512;
    if (p.sectorSize != 512) return "only disks of 512-byte sectors become dynamic here";
    const uint32_t ss = p.sectorSize;
    Fd fd(platform::OpenDiskImage(*record, false));
    if (fd.fd < 0) return "the disk cannot be opened";
    if (!ReadDiskTable(fd.fd, ss, &p.basic)) return "the disk's table cannot be read";

    // The group the table holds: every dynamic disk's database read, one group at most.
    for (const platform::DiskRecord& d : disks) {
        if (d.number == number) continue;
        Fd other(platform::OpenDiskImage(d, false));
        // A disk that cannot be opened is passed over here. If the group found on the other disks
        // lists it, the check of the database's disk records below refuses the conversion.
        if (other.fd < 0) continue;
        LdmMetadata om;
        std::string why;
        if (!ReadLdmMetadata(other.fd, d.sectorSize ? d.sectorSize : 512, &om, &why)) {
            if (why == kNoLdmPartition) continue;
            return "disk " + std::to_string(d.number) + " is a dynamic disk whose database cannot be read (" + why +
                   "); the disk would join its group";
        }
        if (!p.members.empty() && om.groupGuid != p.members[0].second.groupGuid)
            return "the disk table holds dynamic disks of two groups; a disk joins the one group there is";
        p.members.emplace_back(d.number, std::move(om));
    }
    p.newGroup = p.members.empty();
    // Must come before PlanTables, which places the metadata area and the data area by this size.
    if (!p.newGroup) p.areaSectors = p.members[0].second.configSectors;
    // The disk's own shape first: what it is refused for whatever group it would join.
    if (const std::string why = PlanTables(fd.fd, p); !why.empty()) return why;
    // The table's shape alone does not show this: a GPT disk with its EFI system partition before
    // the reserved one passes PlanTables, and is refused here when the running system starts from
    // it.
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == number && (v.boot || v.system))
            return "partition " + std::to_string(v.partitionNumber) + " holds the " + (v.boot ? "boot" : "system") +
                   " volume; this program does not make a disk that starts Windows dynamic";
    if (!p.newGroup) {
        const LdmMetadata& first = p.members[0].second;
        const size_t used = first.UsedBytes();
        // The new database is built from the first member's and written to all of them, so they
        // must agree byte for byte over the used part. Sizes are compared first, so that memcmp
        // covers the same length in both.
        for (const auto& [n, m] : p.members)
            if (m.UsedBytes() != used || std::memcmp(m.Vmdb(), first.Vmdb(), used) != 0)
                return "disk " + std::to_string(n) + " of the group holds another version of its database";
        // Every disk the group's database lists is here: one left out would keep the database
        // without the new disk, and the group would disagree with itself once it is back.
        for (const VblkRecord& r : first.records) {
            // Type 4 records are the group's disks. GUIDs are compared without regard to case,
            // since the two texts may differ in that alone.
            if (r.type != 4) continue;
            const bool present = std::any_of(p.members.begin(), p.members.end(), [&](const auto& member) {
                return ::strcasecmp(member.second.diskGuid.c_str(), r.guid.c_str()) == 0;
            });
            if (!present)
                return "the group's disk " + r.name +
                       " is not in the disk table; a disk joins its group only while every disk of the group is "
                       "here, or the missing one would keep the group's old database";
        }
    }

    // The disk's private header and the model of its metadata area: a new group's, or the
    // group's first member's, whose layout and record form the disk takes.
    p.diskGuid = GuidText(RandomGuidBytes());
    LdmMetadata model;
    std::string why;
    if (p.newGroup) {
        p.groupGuid = GuidText(RandomGuidBytes());
        p.groupName = HostGroupName();
        PrivheadFields f;
        f.diskGuid = p.diskGuid;
        f.groupGuid = p.groupGuid;
        f.groupName = p.groupName;
        f.timestamp = FileTimeNow();
        f.dataStart = p.dataStart;
        f.dataSize = p.dataSize;
        f.configStart = p.configStart;
        p.privhead = BuildPrivhead(f, ss);
        if (!NewGroupModel(p.privhead, p.groupName, p.groupGuid, ss, &model, &why)) return why;
    } else {
        model = p.members[0].second;
        p.groupGuid = model.groupGuid;
        p.groupName = Text(model.privhead.data() + 0xF0, 31);
        p.privhead =
            PrivheadForDisk(model.privhead, {p.diskGuid, FileTimeNow(), p.dataStart, p.dataSize, p.configStart}, ss);
    }
    std::vector<AddedVolume> added;
    // The database counts a volume's place from the start of the data area, not of the disk: on
    // MBR a partition at sector 2048 is stored at 2048 - 63 = 1985. PlanTables has refused
    // partitions that start before dataStart, so the subtraction cannot wrap.
    for (const DynamicVolumePlace& v : p.volumes)
        added.push_back({v.start - uint64_t(p.dataStart), v.sectors, v.partitionType, ""});
    DatabaseEdit edit(model);
    if (!AddDiskToDatabase(edit, p.newGroup ? GroupForm() : FormOfGroup(model), p.diskGuid, added, &why)) return why;
    if (const std::string refusal = BuildGroupDatabase(edit, p.members, &p.database); !refusal.empty()) return refusal;
    // The database begins databaseStart sectors into the area and may fill only the rest. In an
    // area of 1048576 bytes with a databaseStart of 17, that leaves 1048576 - 8704 = 1039872
    // bytes.
    if (p.database.size() > model.config.size() - size_t(model.databaseStart) * ss)
        return "the group's database would not fit the disk's metadata area";
    // `added` was filled from p.volumes in order, so the same index is the same volume.
    for (size_t i = 0; i < added.size(); ++i) p.volumes[i].name = added[i].name;
    p.area = AreaForDisk(model, p.privhead, p.database);
    *plan = std::move(p);
    return std::string();
}

bool RunConvertToDynamic(const std::vector<platform::DiskRecord>& disks, const ConvertToDynamicPlan& plan,
                         const WriteGate& gate, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const uint32_t ss = plan.sectorSize;
    const platform::DiskRecord* record = RecordOf(disks, plan.diskNumber);
    Fd fd(record ? platform::OpenDiskImage(*record, true) : -1);
    if (fd.fd < 0) return fail("the disk cannot be opened for writing");
    platform::DiskLayout now;
    // The plan's places come from the table as it was then. Writing them over a table changed
    // since could overwrite a new partition, so the table is read again before the first write.
    if (!ReadDiskTable(fd.fd, ss, &now) || !SameTable(now, plan.basic))
        return fail("the disk's table changed since the conversion was planned");
    std::string reason;
    if (!NoChangeWaiting(plan.diskNumber, &reason)) return fail(reason);

    // The disk's own steps: its table, recorded before anything is written.
    GroupChange change;
    change.kind = GroupChange::kConvertToDynamic;
    change.groupGuid = plan.groupGuid;
    change.converts = true;
    ConvertedDiskSteps& steps = change.converted;
    if (!IdentityOfDisk(fd.fd, ss, &steps.disk)) return fail("the disk cannot be read");
    // The planned GUID is not on the disk yet, so it is set here and not read with the rest of the
    // identity.
    steps.disk.diskGuid = plan.diskGuid;
    // Despite their names, these three fields describe plan.database, the database this change
    // writes, by its sequence, size and hash.
    steps.oldSequence = CommittedSequenceOf(plan.database);
    steps.oldBytes = uint32_t(plan.database.size());
    steps.oldHash = HashDatabase(plan.database.data(), plan.database.size());
    {
        // The layout writer runs against a device that gathers its writes as runs of sectors. The
        // same bytes then serve the record and the real write, which comes last.
        CapturingDevice device(fd.fd, ss, steps.disk.bytes);
        if (platform::WriteDiskLayout(device, plan.dynamic) != ERROR_SUCCESS || device.runs.empty())
            return fail("the dynamic disk's table cannot be laid out");
        steps.table = std::move(device.runs);
    }
    // What the record accepts as the disk before the change: its basic table.
    for (const platform::PartitionRecord& r : plan.basic.partitions)
        steps.partitions.emplace_back(r.startLba, r.sectorCount);

    // Members are opened and prepared before the first write, so one that cannot take the change
    // ends the run with every disk untouched. The descriptors stay open here until their databases
    // are written.
    std::vector<std::unique_ptr<Fd>> members;
    if (!plan.newGroup && !PrepareMemberChanges(disks, plan.members, plan.database, &members, &change, &reason))
        return fail(reason);

    // The metadata lies where the basic table holds nothing (the last MiB, sector 6) or in the
    // reserved partition: the disk reads as the basic disk it was until its table changes.
    const struct {
        int64_t sector;
        const std::vector<uint8_t>& bytes;
    } metadata[] = {{plan.configStart, plan.area}, {plan.privheadSector, plan.privhead}};
    for (const auto& m : metadata) {
        // On a GPT disk privheadSector is -1, and only the area is written.
        if (m.sector < 0) continue;
        if (gate && !gate()) return fail("stopped");
        // The flush puts the metadata on the disk before any database or table that relies on it
        // is written.
        if (!PwriteAll(fd.fd, m.bytes.data(), m.bytes.size(), m.sector * ss) || ::fdatasync(fd.fd) != 0)
            return fail("the disk's dynamic-disk metadata cannot be written");
    }
    // A new group has no other disk that could disagree with this one, so no record is kept; the
    // table write alone turns the disk dynamic.
    if (plan.newGroup) return WriteConvertedDisk(fd.fd, steps, gate, why);

    // The members, then the disk's table: a record lets the next start finish what a stop leaves.
    const std::string path = GroupChangeRecordPathOf(plan.diskNumber);
    // Saved before the first member is written. From then on a stop can leave some members with
    // the new database and others with the old, and the record is what lets the change be
    // finished.
    if (!SaveGroupChange(path, change, &reason)) return fail(reason);
    int written = 0;
    if (!WriteMemberDatabases(plan.members, members, plan.database, gate, written, path, &reason)) return fail(reason);
    if (!WriteConvertedDisk(fd.fd, steps, CountingGate(gate, written), &reason)) {
        // The count runs on from the members' writes into the disk's own. While it is zero, no
        // database and no table has changed and the record has nothing to finish; otherwise it
        // must stay for the next start.
        if (written == 0) RemoveGroupChange(path);
        return fail(reason);
    }
    RemoveGroupChange(path);
    return true;
}

}  // namespace ldm
