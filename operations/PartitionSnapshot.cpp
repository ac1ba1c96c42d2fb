// Snapshot records from a device model, and the dynamic-disk questions they need.
#include "PartitionSnapshot.h"

#include <cstring>

#include "DeviceItems.h"
#include "LdmModel.h"
#include "Module.h"

namespace {
// An iterator handed out by the model, released after the walk.
class IteratorHolder {
public:
    explicit IteratorHolder(IIterator* it) : m_it(it) {}
    ~IteratorHolder() {
        if (m_it) m_it->Release();
    }
    IIterator* Get() const { return m_it; }
    IteratorHolder(const IteratorHolder&) = delete;
    IteratorHolder& operator=(const IteratorHolder&) = delete;

private:
    IIterator* m_it;
};

template <class T>
T* Facet(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

ILdmManager* LdmManager(CMomPtr<ILdmManager>& holder) {
    IObject* module = GetModuleInterface("LdmManager");
    auto* ldm = module ? InterfaceCast<ILdmManagerModule>(module) : nullptr;
    if (!ldm) return nullptr;
    ldm->GetLdmManager(holder);
    return holder.Get();
}

// Takes over the reference an out-argument volume carries.
CMomPtr<ILdmVolume> Adopt(ILdmVolume* volume) {
    CMomPtr<ILdmVolume> held(volume);
    if (volume) volume->Release();
    return held;
}
}  // namespace

IManagerItem* DiskOfItem(IManagerItem* item) {
    if (!item) return nullptr;
    IManagerItem* parent = item->GetParent();
    return parent ? parent : item;
}

bool IsDynamicDisk(IManagerItem* item) {
    auto* type = Facet<IDiskDeviceType>(DiskOfItem(item));
    return type && (type->GetDiskType() & devmodel::kDiskDynamic);
}

bool IsLdmMetadataArea(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    if (!entry || entry->GetPartitionType() == 0 || !IsDynamicDisk(item)) return false;
    if (auto* gpt = Facet<IPartitionEntryGPT>(item)) return gpt->GetGptKind() == devmodel::kGptLdmMetadata;
    // Every member of a volume on an MBR dynamic disk carries its volume; the metadata area none.
    return entry->GetPartitionType() == devmodel::kTypeLdm && !Facet<IVolumeEntryInfo>(item);
}

bool IsHiddenPartition(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    if (!entry) return false;
    if (devmodel::IsHiddenMbrType(entry->GetPartitionType())) return true;
    auto* gpt = Facet<IPartitionEntryGPT>(item);
    return gpt && gpt->IsHidden();
}

unsigned GetDiskSectorSize(IManagerItem* item) {
    auto* geometry = Facet<IDiskGeometry>(DiskOfItem(item));
    if (!geometry) return 512;
    unsigned bytes = geometry->GetBytesPerSector();
    return bytes ? bytes : 512;
}

QString GetDynamicDiskGroup(IManagerItem* item, QString* name) {
    if (name) name->clear();
    if (!IsDynamicDisk(item)) return QString();
    auto* group = Facet<IDiskGroupInfo>(DiskOfItem(item));
    if (!group) return QString();
    if (name) *name = QString::fromUtf8(group->GetGroupName());
    return QString::fromUtf8(group->GetGroupGuid()).toLower();
}

bool FindLdmVolumeByPosition(ILdmManager* manager, IManagerItem* item, ILdmVolume** volume) {
    if (!manager || !item || !volume) return false;
    auto* entry = Facet<IPartitionEntry>(item);
    IManagerItem* parent = item->GetParent();
    auto* disk = Facet<IDiskEntry>(parent);
    if (!entry || !disk) return false;
    int64_t offset = entry->GetStartSector() * static_cast<int64_t>(GetDiskSectorSize(parent));
    return manager->FindVolumeByPosition(disk->GetDiskNumber(), offset, volume) == 0 && *volume;
}

namespace {
// Whether the model holds a disk of this number that is not dynamic (any more).
bool IsBasicDiskInModel(IManager* model, uint32_t number) {
    if (!model) return false;
    IteratorHolder disks(model->GetDisks());
    while (IObject* next = disks.Get() ? disks.Get()->Next() : nullptr) {
        auto* disk = Facet<IDiskEntry>(next);
        if (!disk || uint32_t(disk->GetDiskNumber()) != number) continue;
        auto* type = Facet<IDiskDeviceType>(next);
        return type && !(type->GetDiskType() & devmodel::kDiskDynamic);
    }
    return false;
}

// A model may show a disk of the group as basic already (a conversion to basic is queued): a
// mirror left with one member on the group's disks reads as the simple volume it becomes. The
// record's extents belong to `volume`, which the caller holds.
void FollowModelDisks(IManagerItem* item, LdmVolumeRecord* record) {
    if (record->volumeType != 5 || record->extentCount < 2 || !record->extents) return;
    const auto* extents = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->extents));
    IManager* model = item->GetManager();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < record->extentCount; ++i) {
        uint32_t number = 0;
        std::memcpy(&number, extents + size_t(i) * ldm::kExtentSize + ldm::kExtDiskNumber, 4);
        if (!IsBasicDiskInModel(model, number)) ++kept;
    }
    if (kept == 1) record->volumeType = 7;
}
}  // namespace

bool GetLdmVolumeInfo(IManagerItem* item, LdmVolumeRecord* record) {
    if (!item || !record) return false;
    IManagerItem* parent = item->GetParent();
    if (!parent || !IsDynamicDisk(parent)) return false;
    auto* entry = Facet<IPartitionEntry>(item);
    if (!entry || entry->GetPartitionType() == 0) return false;
    CMomPtr<ILdmManager> holder;
    ILdmManager* manager = LdmManager(holder);
    if (!manager) return false;

    ILdmVolume* found = nullptr;
    if (FindLdmVolumeByPosition(manager, item, &found)) {
        CMomPtr<ILdmVolume> volume = Adopt(found);
        LdmVolumeRecord filled;
        filled.Clear();
        if (volume->GetRecord(&filled) == 0) {
            FollowModelDisks(item, &filled);
            *record = filled;
            return true;
        }
    } else if (found) {
        Adopt(found);
    }
    found = nullptr;
    int answer = manager->FindVolume(item, &found);
    CMomPtr<ILdmVolume> volume = Adopt(found);
    if (answer != 0 || !volume) return false;
    LdmVolumeRecord filled;
    filled.Clear();
    if (volume->GetRecord(&filled) != 0) return false;
    FollowModelDisks(item, &filled);
    *record = filled;
    return true;
}

namespace {
// A dynamic volume shows the file system of the whole volume, which its member need not hold
// where it lies (a spanned volume's later members): the one the dynamic-disk module read for
// the volume, NTFS when it could not tell (the only file system a volume over several disks has).
int DynamicVolumeFileSystem(IManagerItem* item) {
    LdmVolumeRecord record;
    record.Clear();
    if (GetLdmVolumeInfo(item, &record) && record.fileSystem != 0 &&
        record.fileSystem != uint32_t(devmodel::kFsNotRecognized))
        return int(record.fileSystem);
    return devmodel::kFsNtfs;
}
}  // namespace

bool IsLdmFlaggedVolume(IManagerItem* item) {
    if (!IsDynamicDisk(item)) return false;
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(item);
    if (!extend) return false;
    if (extend->IsLdmVolume()) return true;
    LdmVolumeRecord record;
    record.Clear();
    return GetLdmVolumeInfo(item, &record) && (record.flags & (kLdmFlagMarked | kLdmFlagRaid5));
}

void FillDynamicVolumeInfo(IManagerItem* item, PartInfo& info, bool ldmFlagged) {
    LdmVolumeRecord record;
    record.Clear();
    if (GetLdmVolumeInfo(item, &record)) {
        info.ldmVolumeType = static_cast<uint16_t>(record.volumeType & 0xFFFF);
        // The record gives sectors per cluster directly; older records carry only the
        // cluster size in bytes.
        if (record.sectorsPerCluster)
            info.sectorsPerCluster = static_cast<int32_t>(record.sectorsPerCluster);
        else if (record.clusterBytes)
            info.sectorsPerCluster =
                static_cast<int32_t>(record.clusterBytes / (info.sectorSize ? info.sectorSize : 512));
        if (record.flags & kLdmFlagRaid5) info.ldmVolumeType = 6;
        return;
    }
    if (ldmFlagged) {
        if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(item)) {
            info.size = extend->GetVolumeSize();
            info.ldmVolumeType = 6;
        }
    }
}

bool FillPartInfo(IManagerItem* item, PartInfo& info) {
    auto* entry = Facet<IPartitionEntry>(item);
    if (!entry) return false;
    info.item = item;
    info.hidden = IsHiddenPartition(item);
    info.partitionType = entry->GetPartitionType();
    bool flagged = false;
    if (info.partitionType != 0 && info.dynamic) {
        // The table's own entries of a dynamic GPT disk (the reserved and the LDM metadata
        // partitions) and an MBR dynamic disk's metadata area are no dynamic volume: they show as
        // the partitions they are.
        auto* gpt = Facet<IPartitionEntryGPT>(item);
        const int kind = gpt ? gpt->GetGptKind() : devmodel::kGptUnused;
        if (kind == devmodel::kGptReserved || IsLdmMetadataArea(item)) info.dynamic = false;
    }
    if (info.partitionType != 0) {
        info.relativeSectors = static_cast<int32_t>(entry->GetRelativeSectors());
        info.active = info.dynamic ? false : entry->IsActive();
        info.primary = entry->IsPrimary();
        info.gpt = info.partitionType == devmodel::kTypeGpt;
        if (auto* bootInfo = Facet<IPartitionBootInfo>(item)) {
            info.boot = bootInfo->IsBoot();
            info.system = bootInfo->IsSystem();
        }
        if (auto* volume = Facet<IVolumeEntryInfo>(item)) {
            char letter = volume->GetDriveLetter();
            info.driveLetter = letter ? letter : '*';
        }
        if (auto* fs = Facet<IFileSystemPartition>(item)) {
            const char* label = fs->GetLabel();
            if (label && *label) info.label = QString::fromUtf8(label);
            info.fileSystem = fs->GetFileSystemType();
        }
        flagged = IsLdmFlaggedVolume(item);
        if (flagged) info.fileSystem = DynamicVolumeFileSystem(item);
    } else {
        info.label = QStringLiteral("*");
    }
    const int64_t sectorSize = info.sectorSize ? info.sectorSize : 512;
    const int64_t count = entry->GetSectorCount();
    info.size = count * sectorSize;
    info.startSector = entry->GetStartSector();
    info.tablePosition = info.startSector - info.relativeSectors;
    info.lastSector = info.startSector + count - 1;
    if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(item)) {
        info.used = extend->GetUsedSectors() * sectorSize;
        info.sectorsPerCluster = static_cast<int32_t>(extend->GetSectorsPerCluster());
    }
    if (info.dynamic) FillDynamicVolumeInfo(item, info, info.partitionType != 0 && flagged);
    return true;
}

namespace {
// Appends the records of the model's disks, or of the one disk `only` when it is given, so that
// a caller asking for one disk does not read every other disk's partitions.
void AppendDiskRecords(QVector<CDiskPartInfo>& out, IManager* model, bool includeDynamic, IManagerItem* only) {
    if (!model) return;
    IteratorHolder disks(model->GetDisks());
    if (!disks.Get()) return;
    while (IObject* next = disks.Get()->Next()) {
        auto* diskItem = InterfaceCast<IManagerItem>(next);
        auto* disk = Facet<IDiskEntry>(next);
        if (!diskItem || !disk) continue;
        if (only && diskItem != only) continue;
        CDiskPartInfo record;
        record.diskNumber = static_cast<uint8_t>(disk->GetDiskNumber() & 0xFF);
        record.readOnly = disk->IsReadOnly();
        record.offline = !disk->IsOnline();
        if (const char* name = disk->GetProductName()) record.name = QString::fromUtf8(name);
        record.item = diskItem;

        // A disk without geometry is left out; the disks after it are still listed.
        auto* geometry = Facet<IDiskGeometry>(next);
        if (!geometry) continue;
        int bytes = static_cast<int>(geometry->GetBytesPerSector());
        record.sectorSize = static_cast<int16_t>(bytes > 0 && bytes <= 0x7FFF ? bytes : 512);
        record.tracksPerCylinder = geometry->GetTracksPerCylinder();
        record.sectorsPerTrack = geometry->GetSectorsPerTrack();

        if (auto* type = Facet<IDiskDeviceType>(next)) {
            int bits = type->GetDiskType();
            record.dynamic = bits & devmodel::kDiskDynamic;
            if (record.dynamic && !includeDynamic) continue;
            record.gpt = bits & devmodel::kDiskGpt;
        }

        if (auto* partitions = Facet<IPartitionManager>(next)) {
            IteratorHolder items(partitions->GetPartitions());
            int counter = 0;
            while (IObject* part = items.Get() ? items.Get()->Next() : nullptr) {
                PartInfo info;
                info.dynamic = record.dynamic;
                info.gpt = record.gpt;
                info.sectorSize = static_cast<uint16_t>(record.sectorSize);
                info.diskNumber = record.diskNumber;
                info.index = static_cast<uint8_t>(counter++);
                auto* partItem = InterfaceCast<IManagerItem>(part);
                if (!partItem || !FillPartInfo(partItem, info)) continue;
                int64_t position = info.tablePosition * record.sectorSize;
                if (record.firstTablePosition == -1 || position < record.firstTablePosition)
                    record.firstTablePosition = position;
                record.totalSize += info.size;
                record.partitions.append(info);
            }
        }
        // The entries leave out what no partition can use (the stretch before the first 1 MiB
        // boundary, a table's own sectors, a dynamic disk's metadata, slack under 1 MiB), and a
        // planned table lays them out anew: their sum would make a 50 MiB disk "49 MB", and the
        // same disk another size once a conversion is queued. The disk's size is its own.
        if (disk->GetTotalSectors() > 0) record.totalSize = disk->GetTotalSectors() * record.sectorSize;
        out.append(record);
        if (only) return;
    }
}
}  // namespace

void BuildDiskPartInfoList(QVector<CDiskPartInfo>& out, IManager* model, bool includeDynamic) {
    AppendDiskRecords(out, model, includeDynamic, nullptr);
}

void GetDiskPartInfo(CDiskPartInfo& out, IManagerItem* item, bool includeUnallocated) {
    IManagerItem* disk = DiskOfItem(item);
    if (!disk) return;
    QVector<CDiskPartInfo> all;
    AppendDiskRecords(all, disk->GetManager(), true, disk);
    for (const CDiskPartInfo& record : all) {
        if (record.item != disk) continue;
        out = record;
        if (!includeUnallocated) {
            QVector<PartInfo> kept;
            for (const PartInfo& entry : record.partitions)
                if (entry.partitionType != 0) kept.append(entry);
            out.partitions = kept;
        }
        return;
    }
}
