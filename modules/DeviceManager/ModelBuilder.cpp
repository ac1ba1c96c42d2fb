#include "ModelBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "CDeviceModel.h"
#include "FileSystemProbe.h"
#include "LdmDiskReader.h"
#include "LdmVolumeFileSystem.h"
#include "LdmVolumeLetters.h"
#include "LdmVolumeReader.h"
#include "LogWriter.h"
#include "PartitionTypes.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace dm {

namespace {
constexpr unsigned kHeads = 255;
constexpr unsigned kSectorsPerTrack = 63;

void FillIdentity(const platform::DiskRecord& record, DiskData* disk) {
    char name[64];
    std::snprintf(name, sizeof(name), "\\\\.\\PHYSICALDRIVE%d", record.number);
    disk->deviceName = name;
    std::snprintf(name, sizeof(name), "\\\\.\\PhysicalDrive%d", record.number);
    disk->devicePath = name;
    disk->number = record.number;
    disk->product = record.model;
    disk->sectorSize = record.sectorSize ? record.sectorSize : 512;
    disk->readOnly = record.readOnly;
    disk->online = !record.offline;
    disk->removable = record.removable;
    disk->tracksPerCylinder = kHeads;
    disk->sectorsPerTrack = kSectorsPerTrack;
}

void ApplyVolume(const platform::VolumeRecord& v, unsigned sectorSize, PartData* p) {
    p->volumeGuid = v.guid;
    p->volumeName = v.name;
    p->letter = v.letter;
    p->boot = v.boot;
    p->system = v.system;
    if (p->fsCode == devmodel::kFsNotRecognized && !v.fileSystem.empty()) {
        int code = FileSystemProbe::CodeOfName(v.fileSystem);
        if (code != devmodel::kFsNotRecognized) {
            p->fsCode = code;
            p->fsName = FileSystemProbe::OwnNameOf(v.fileSystem);
            p->unrecognized = false;
        }
    }
    if (!p->hasLabel && !v.label.empty()) {
        p->label = v.label;
        p->hasLabel = true;
    }
    if (p->usedSectors == 0 && v.usedBytes >= 0) p->usedSectors = v.usedBytes / sectorSize;
}
// Why OpenDiskImage refused the disk's image, from what lies at its path.
unsigned OpenFailureOf(const platform::DiskRecord& record, DWORD error) {
    if (error == ERROR_ALREADY_EXISTS) return devmodel::kDiskImageSameFile;
    struct stat st {};
    if (::stat(record.imagePath.c_str(), &st) != 0) return devmodel::kDiskImageMissing;
    if (S_ISDIR(st.st_mode)) return devmodel::kDiskImageIsFolder;
    if (S_ISBLK(st.st_mode) && !record.allowBlockDevice) return devmodel::kDiskBlockDeviceNotAllowed;
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return devmodel::kDiskImageIsNoFile;
    return error == ERROR_ACCESS_DENIED ? devmodel::kDiskImageDenied : devmodel::kDiskImageUnreadable;
}

// Worth probing the whole disk for a file system: no usable table, or an MBR whose first
// byte is the jump that starts every FAT, exFAT and NTFS boot sector (MBR boot code starts
// otherwise, or is zero; boot loaders that jump have no file-system parameters after it).
bool MayBeSuperFloppy(int fd, bool usable, const DiskData& disk) {
    if (disk.totalSectors <= 0) return false;
    if (!usable || disk.diskType == 0) return true;
    if (!(disk.diskType & devmodel::kDiskMbr)) return false;
    uint8_t first = 0;
    return ::pread(fd, &first, 1, 0) == 1 && (first == 0xEB || first == 0xE9);
}

// Keys of a volume's sidecar section that describe its file system beyond the probe.
void ApplySidecar(const platform::IniFile& sidecar, const std::string& section, PartData* p) {
    const int64_t code = sidecar.IntValue(section, "FileSystemCode", -1);
    if (code >= 0 && code <= 255) {
        p->fsCode = int(code);
        p->unrecognized = code == devmodel::kFsNotRecognized;
    }
    p->statusFlags = unsigned(sidecar.IntValue(section, "StatusFlags", p->statusFlags));
    p->skipCheck = sidecar.BoolValue(section, "SkipCheck", p->skipCheck);
    p->minimumSectors = std::max<int64_t>(0, sidecar.IntValue(section, "MinimumSectors", p->minimumSectors));
    p->maximumSize = std::max<int64_t>(0, sidecar.IntValue(section, "MaximumBytes", p->maximumSize));
}

// A table holding an LDM partition (MBR type 0x42, GPT "LDM metadata" or "LDM data") is a
// dynamic disk's: its volumes live in the LDM database, not in the table.
bool HoldsLdmPartitions(const platform::DiskLayout& layout) {
    for (const platform::PartitionRecord& r : layout.partitions) {
        if (r.sectorCount == 0) continue;
        if (layout.style == PARTITION_STYLE_GPT) {
            const int kind = GptKindOfType(r.typeGuid);
            if (kind == devmodel::kGptLdmMetadata || kind == devmodel::kGptLdmData) return true;
        } else if (r.mbrType == devmodel::kTypeLdm) {
            return true;
        }
    }
    return false;
}

// An MBR dynamic disk's LDM metadata (its private region, at the end of the disk beyond the data
// area) as an entry of type 0x42 that carries no volume; false when the database gives none.
bool MbrMetadataArea(const ldm::LdmScan& scan, int number, PartData* area) {
    for (const ldm::ReadDisk& d : scan.disks) {
        if (d.diskNumber != number || d.metadataSize <= 0) continue;
        area->start = area->relative = d.metadataStart;
        area->count = d.metadataSize;
        area->type = devmodel::kTypeLdm;
        area->primary = true;
        area->hasVolume = false;
        area->ldm = false;
        return true;
    }
    return false;
}

// The members of the group's volumes that lie on this disk, one partition each, in disk order,
// each carrying its volume's letter; `volumeAt` gets the index of each member's volume in the scan
// by first sector. On GPT the table's other entries stay what they are (the reserved partition,
// the LDM metadata partition, an EFI system partition); on MBR the LDM metadata area shows as an
// entry of its own. They are no dynamic volume, and no free space either.
void UseDatabaseMembers(const ldm::LdmScan& scan, int number, bool gpt, const DiskData& disk,
                        std::vector<PartData>* partitions, std::map<int64_t, size_t>* volumeAt) {
    std::vector<PartData> table = std::move(*partitions);
    partitions->clear();
    if (gpt) {
        for (PartData& p : table) {
            if (p.gptKind == devmodel::kGptLdmData) continue;
            p.ldm = false;
            partitions->push_back(p);
        }
    } else {
        PartData area;
        if (MbrMetadataArea(scan, number, &area) && area.start >= disk.firstUsable && area.End() <= disk.lastUsable + 1)
            partitions->push_back(area);
    }
    const int64_t ss = disk.sectorSize;
    std::map<int64_t, size_t> members;
    for (size_t v = 0; v < scan.volumes.size(); ++v) {
        const ldm::ReadVolume& volume = scan.volumes[v];
        for (const ldm::ReadExtent& member : volume.extents) {
            if (member.diskNumber != number || member.length <= 0) continue;
            PartData p;
            p.start = member.offset / ss;
            p.count = member.length / ss;
            if (p.start < disk.firstUsable || p.End() > disk.lastUsable + 1) continue;
            p.relative = p.start;
            p.primary = true;
            p.gpt = gpt;
            if (gpt) {
                p.type = devmodel::kTypeGpt;
                p.typeGuid = PARTITION_LDM_DATA_GUID;
                p.gptKind = devmodel::kGptLdmData;
            } else {
                p.type = devmodel::kTypeLdm;
            }
            p.hasVolume = true;
            p.ldm = true;
            p.letter = volume.letter;
            members[p.start] = v;
            partitions->push_back(p);
        }
    }
    std::sort(partitions->begin(), partitions->end(),
              [](const PartData& a, const PartData& b) { return a.start < b.start; });
    // Members never overlap in a sound database; one that does is left out.
    std::vector<PartData> kept;
    for (const PartData& p : *partitions)
        if (kept.empty() || p.start >= kept.back().End()) kept.push_back(p);
    for (size_t i = 0; i < kept.size(); ++i) {
        kept[i].number = uint32_t(i + 1);
        const auto found = members.find(kept[i].start);
        if (kept[i].ldm && found != members.end()) (*volumeAt)[kept[i].start] = found->second;
    }
    *partitions = std::move(kept);
}

// The LDM data area of the disk (inclusive sectors), where its free space lies; false when the
// database gives none.
bool DataArea(const ldm::LdmScan& scan, int number, int64_t* first, int64_t* last) {
    for (const ldm::ReadDisk& d : scan.disks) {
        if (d.diskNumber != number || d.dataSize <= 0) continue;
        *first = d.dataStart;
        *last = d.dataStart + d.dataSize - 1;
        return true;
    }
    return false;
}

// A dynamic volume's file system read through all its members (NTFS: its $Volume and its bitmap
// may lie on any of them); not found when too few members are present or it is no NTFS.
ProbeResult VolumeFileSystem(const ldm::ReadVolume& volume, const std::vector<platform::DiskRecord>& disks) {
    ProbeResult out;
    if (!volume.readable) return out;
    const ldm::VolumeReader reader(volume, disks);
    const ldm::VolumeFileSystem fs = ldm::ReadVolumeFileSystem(
        [&reader](int64_t at, void* buffer, size_t n) { return reader.Read(at, buffer, n); }, volume.size);
    if (fs.fsCode != devmodel::kFsNtfs) return out;
    out.found = true;
    out.type = "ntfs";
    out.fsCode = fs.fsCode;
    out.label = fs.label;
    out.hasLabel = !fs.label.empty();
    out.usedBytes = fs.usedBytes;
    out.clusterBytes = fs.clusterBytes;
    return out;
}
}  // namespace

bool ModelBuilder::ApplyLayout(const platform::DiskLayout& layout, DiskData* disk, std::vector<PartData>* partitions) {
    const int64_t total = disk->totalSectors;
    const int dynamic =
        (disk->diskType & devmodel::kDiskDynamic) | (HoldsLdmPartitions(layout) ? devmodel::kDiskDynamic : 0);
    partitions->clear();
    if (layout.style == PARTITION_STYLE_RAW) {
        disk->diskType = 0;
        disk->firstUsable = 0;
        disk->lastUsable = total - 1;
        return true;
    }
    if (layout.style == PARTITION_STYLE_GPT) {
        disk->diskType = dynamic | devmodel::kDiskGpt;
        disk->diskGuid = layout.diskGuid;
        disk->firstUsable = int64_t(layout.firstUsableLba);
        disk->lastUsable = int64_t(layout.lastUsableLba);
        disk->gptEntryCount = layout.entryCount;
        if (layout.usedBackupGpt) disk->tableState |= devmodel::kTableFromBackupGpt;
        if (layout.backupNotAtEnd) disk->tableState |= devmodel::kTableDiskGrown;
    } else {
        disk->diskType = dynamic | devmodel::kDiskMbr;
        disk->signature = layout.signature;
        disk->firstUsable = 1;
        disk->lastUsable = std::min<int64_t>(total - 1, 0xFFFFFFFFll);
        disk->extendedStart = int64_t(layout.extendedStart);
        disk->extendedCount = int64_t(layout.extendedCount);
        for (const platform::PartitionRecord& r : layout.partitions)
            if (!r.logical && IsContainerPartition(r.mbrType) && int64_t(r.startLba) == disk->extendedStart)
                disk->extendedType = r.mbrType;
    }
    if (disk->lastUsable >= total || disk->firstUsable > disk->lastUsable + 1) return false;
    const int64_t extFirst = disk->extendedStart, extEnd = disk->extendedStart + disk->extendedCount;
    if (disk->extendedCount > 0 && (extFirst < 1 || extEnd > total)) return false;

    const bool gpt = layout.style == PARTITION_STYLE_GPT;
    for (const platform::PartitionRecord& r : layout.partitions) {
        if (r.sectorCount == 0 || (!gpt && (r.mbrType == 0 || IsContainerPartition(r.mbrType)))) continue;
        PartData p;
        p.start = int64_t(r.startLba);
        p.count = int64_t(r.sectorCount);
        if (p.start < disk->firstUsable || p.count <= 0 || p.start > disk->lastUsable ||
            p.count > disk->lastUsable - p.start + 1)
            return false;
        p.number = r.number;
        p.primary = !r.logical;
        if (r.logical) {
            if (disk->extendedCount == 0 || p.start < extFirst || p.End() > extEnd || r.ebrLba >= r.startLba)
                return false;
            p.relative = int64_t(r.startLba - r.ebrLba);
        } else {
            if (disk->extendedCount > 0 && p.start < extEnd && extFirst < p.End()) return false;
            p.relative = p.start;
        }
        p.gpt = gpt;
        if (gpt) {
            p.type = devmodel::kTypeGpt;
            p.typeGuid = r.typeGuid;
            p.partitionGuid = r.partitionGuid;
            p.attributes = r.attributes;
            p.name = r.name;
            p.gptEntry = r.gptEntry;
            p.gptKind = GptKindOfType(r.typeGuid);
        } else {
            p.type = r.mbrType;
            p.active = r.bootIndicator;
        }
        // On a dynamic disk the LDM partitions hold the volumes the dynamic-disk manager knows.
        p.hasVolume = platform::IsVolumePartition(layout, r) ||
                      (dynamic && (gpt ? p.gptKind == devmodel::kGptLdmData : r.mbrType == devmodel::kTypeLdm));
        p.ldm = dynamic != 0;
        partitions->push_back(p);
    }
    std::sort(partitions->begin(), partitions->end(),
              [](const PartData& a, const PartData& b) { return a.start < b.start; });
    for (size_t i = 1; i < partitions->size(); ++i)
        if ((*partitions)[i].start < (*partitions)[i - 1].End()) return false;
    return true;
}

void ModelBuilder::ReadDisk(const platform::DiskRecord& record, const std::vector<platform::VolumeRecord>& volumes,
                            DiskData* disk, std::vector<PartData>* partitions, const KnownProbes* known,
                            const DynamicDisks* dynamic) {
    FillIdentity(record, disk);
    partitions->clear();

    int fd = platform::OpenDiskImage(record, false);
    const int64_t size = fd >= 0 ? platform::DiskImageSize(fd) : -1;
    if (fd < 0 || size < int64_t(disk->sectorSize)) {
        disk->openFailure = fd < 0     ? OpenFailureOf(record, GetLastError())
                            : size < 0 ? unsigned(devmodel::kDiskImageUnreadable)
                                       : unsigned(devmodel::kDiskImageEmpty);
        if (disk->openFailure == devmodel::kDiskImageSameFile)
            disk->sameFileAs = platform::SameFileAsEarlierDisk(record);
        CLogWriter::Log("DeviceManager: disk %d cannot be opened (%u): %s", record.number, disk->openFailure,
                        record.imagePath.c_str());
        if (fd >= 0) ::close(fd);
        disk->unsupported = true;
        disk->online = false;
        disk->firstUsable = 0;
        disk->lastUsable = -1;
        return;
    }
    disk->totalSectors = size / disk->sectorSize;
    disk->cylinders = disk->totalSectors / (kHeads * kSectorsPerTrack);

    platform::DiskLayout layout;
    DWORD result = ERROR_INVALID_DATA;
    bool tableRead = false;  // the reader looked at the disk (it has a sector size the model handles)
    if ((disk->sectorSize == 512 || disk->sectorSize == 4096) && size > 0) {
        platform::FileSectorDevice device(fd, disk->sectorSize, uint64_t(size));
        result = platform::ReadDiskLayout(device, &layout);
        tableRead = true;
    }
    const bool usable = result == ERROR_SUCCESS && ApplyLayout(layout, disk, partitions);
    disk->readTable = result == ERROR_SUCCESS ? std::make_shared<const platform::DiskLayout>(layout) : nullptr;
    ProbeResult wholeDisk;
    if (MayBeSuperFloppy(fd, usable, *disk)) {
        // A file system over the whole disk, without a table: a super floppy. Its boot
        // sector may look like an MBR, whole or broken, so it is tried before the table.
        FileSystemProbe whole(fd, disk->sectorSize);
        wholeDisk = whole.Probe(0, disk->totalSectors * int64_t(disk->sectorSize));
        const ProbeResult& found = wholeDisk;
        if (found.found) {
            disk->diskType = devmodel::kDiskSuperFloppy;
            disk->tableState = 0;
            disk->firstUsable = 0;
            disk->lastUsable = disk->totalSectors - 1;
            disk->extendedStart = disk->extendedCount = 0;
            PartData p;
            p.start = 0;
            p.count = disk->totalSectors;
            p.type = MbrTypeForFileSystem(found.fsCode);
            p.number = 1;
            p.hasVolume = true;
            partitions->assign(1, p);
            result = ERROR_SUCCESS;
        }
    }
    if (!usable && disk->diskType != devmodel::kDiskSuperFloppy) {
        CLogWriter::Log("DeviceManager: the partition table of disk %d is not usable (%u)", record.number,
                        unsigned(result));
        disk->unsupported = true;
        disk->tableState = tableRead ? unsigned(devmodel::kTableDamaged) : 0u;
        if (disk->diskType == devmodel::kDiskDynamic) disk->diskType = 0;
        disk->firstUsable = 0;
        disk->lastUsable = disk->totalSectors - 1;
        disk->extendedStart = disk->extendedCount = 0;
        partitions->clear();
        ::close(fd);
        return;
    }

    std::map<int64_t, size_t> volumeAt;  // first sector of a member -> its volume in the scan
    if (dynamic && usable &&
        std::find(dynamic->scan.dynamicDisks.begin(), dynamic->scan.dynamicDisks.end(), record.number) !=
            dynamic->scan.dynamicDisks.end()) {
        disk->diskType |= devmodel::kDiskDynamic;
        UseDatabaseMembers(dynamic->scan, record.number, layout.style == PARTITION_STYLE_GPT, *disk, partitions,
                           &volumeAt);
        int64_t first = 0, last = -1;
        if (DataArea(dynamic->scan, record.number, &first, &last) && first >= disk->firstUsable &&
            last <= disk->lastUsable) {
            disk->dataFirst = first;
            disk->dataLast = last;
        }
        for (const ldm::ReadDisk& d : dynamic->scan.disks)
            if (d.diskNumber == record.number) {
                disk->groupGuid = d.group;
                disk->groupName = d.groupName;
                break;
            }
    }

    // Facts no image can tell, from the sidecar: disk kinds and file-system states.
    platform::IniFile sidecar;
    const bool hasSidecar = !record.sidecarPath.empty() && sidecar.Load(record.sidecarPath);
    if (hasSidecar) {
        disk->virtualDisk = sidecar.BoolValue("Disk", "Virtual");
        disk->hostsVirtualDisk = sidecar.BoolValue("Disk", "HostsVirtual");
        disk->systemReserve = sidecar.BoolValue("Disk", "SystemReserve");
        disk->kind = int(sidecar.IntValue("Disk", "Kind", 0));
    }

    std::unordered_map<uint64_t, const platform::VolumeRecord*> byOffset;
    for (const platform::VolumeRecord& v : volumes)
        if (v.diskNumber == record.number) byOffset.emplace(v.offset, &v);

    FileSystemProbe probe(fd, disk->sectorSize);
    const int64_t ss = disk->sectorSize;
    for (PartData& p : *partitions) {
        // The whole-disk file system of a super floppy was probed above already; what the
        // caller knows of an unchanged partition stands for its probe.
        const ProbeResult* reused = nullptr;
        if (known && known->diskNumber == record.number) {
            auto it = known->results.find({p.start, p.count});
            if (it != known->results.end()) reused = &it->second;
        }
        // A member of a dynamic volume shows the volume's file system, read through all its members.
        const auto member = volumeAt.find(p.start);
        const ProbeResult* ofVolume = nullptr;
        if (member != volumeAt.end() && member->second < dynamic->fileSystems.size() &&
            dynamic->fileSystems[member->second].found)
            ofVolume = &dynamic->fileSystems[member->second];
        ProbeResult found = ofVolume                          ? *ofVolume
                            : wholeDisk.found && p.start == 0 ? wholeDisk
                            : reused                          ? *reused
                                                              : probe.Probe(p.start * ss, p.count * ss);
        if (found.found) {
            p.fsCode = found.fsCode;
            p.fsName = found.name;
            p.unrecognized = found.fsCode == devmodel::kFsNotRecognized;
            p.label = found.label;
            p.hasLabel = found.hasLabel;
            if (found.usedBytes >= 0) p.usedSectors = (found.usedBytes + ss - 1) / ss;
            // A cluster smaller than a sector (ext with 1 KiB blocks on 4096-byte sectors)
            // counts as one sector: the record holds whole sectors, and its readers divide by it.
            if (found.clusterBytes > 0) p.sectorsPerCluster = std::max<unsigned>(1, unsigned(found.clusterBytes / ss));
            p.maximumSize = found.maximumBytes;
        }
        auto it = byOffset.find(uint64_t(p.start * ss));
        if (it != byOffset.end()) {
            p.hasVolume = true;
            ApplyVolume(*it->second, disk->sectorSize, &p);
        }
        if (hasSidecar) ApplySidecar(sidecar, "Volume@" + std::to_string(p.start * ss), &p);
        if (p.usedSectors > p.count) p.usedSectors = p.count;
    }
    ::close(fd);
}

DynamicDisks ModelBuilder::ReadDynamicDisks(const std::vector<platform::DiskRecord>& disks,
                                            const std::vector<platform::VolumeRecord>& volumes) {
    DynamicDisks out;
    out.scan = ldm::ReadDynamicDisks(disks);
    ldm::GiveVolumeLetters(&out.scan, disks, volumes);
    for (const ldm::ReadVolume& volume : out.scan.volumes) out.fileSystems.push_back(VolumeFileSystem(volume, disks));
    return out;
}

CDeviceModel* ModelBuilder::Build(const KnownProbes* known) {
    std::vector<platform::DiskRecord> disks = platform::ListDisks();
    std::sort(disks.begin(), disks.end(),
              [](const platform::DiskRecord& a, const platform::DiskRecord& b) { return a.number < b.number; });
    std::vector<platform::VolumeRecord> volumes = platform::ListVolumes();
    const DynamicDisks dynamic = ReadDynamicDisks(disks, volumes);
    for (const std::string& problem : dynamic.scan.problems)
        CLogWriter::Log("DeviceManager: dynamic-disk database not read: %s", problem.c_str());
    auto* model = new CDeviceModel();
    std::vector<PartData> partitions;
    for (const platform::DiskRecord& record : disks) {
        // A row naming the file of an earlier row is no disk: the start's notice of refused files
        // names it (the disk table tells it there when the table is read).
        if (platform::SameFileAsEarlierDisk(record) >= 0) continue;
        DiskData disk;
        ReadDisk(record, volumes, &disk, &partitions, known, &dynamic);
        if (disk.openFailure == devmodel::kDiskImageSameFile) continue;
        model->AddDisk(disk, partitions);
    }
    return model;
}

}  // namespace dm
