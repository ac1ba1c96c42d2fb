#include "CopyPlanning.h"

#include <cstring>

#include "AllocationReader.h"
#include "BootFilesCheck.h"
#include "COperationControllerBase.h"
#include "DeviceItems.h"
#include "PartitionTypeGuidEditor.h"
#include "ItemFacts.h"
#include "SmallerLayout.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"

namespace panelhost {

namespace {

constexpr int64_t kMiB = 1 << 20;

platform::DiskLayout ModelLayout(IManagerItem* disk) {
    platform::DiskLayout layout;
    if (auto* table = Facet<IPartitionTableLayout>(disk)) table->GetModelLayout(&layout);
    return layout;
}

int64_t StartOf(IManagerItem* item) { return Facet<IPartitionEntry>(item)->GetStartSector(); }
int64_t CountOf(IManagerItem* item) { return Facet<IPartitionEntry>(item)->GetSectorCount(); }

// The record of the partition (not a container) that starts at `start`; null when none does.
template <class Layout>
auto RecordAt(Layout& layout, uint64_t start) -> decltype(&layout.partitions[0]) {
    for (auto& r : layout.partitions) {
        const bool container = layout.style == PARTITION_STYLE_MBR && (r.mbrType == 0x05 || r.mbrType == 0x0F);
        if (r.startLba == start && r.sectorCount > 0 && !container) return &r;
    }
    return nullptr;
}

// The copy of one partition of the current model into a partition record of the target.
copyengine::PartitionCopy CopyOf(IManagerItem* source, const platform::PartitionRecord& target, uint32_t sectorSize) {
    copyengine::PartitionCopy copy;
    copy.sourceDisk = DiskNumberOf(source);
    copy.sourceOffset = StartOf(source) * SectorSizeOf(source);
    copy.sourceLength = CountOf(source) * SectorSizeOf(source);
    copy.targetOffset = int64_t(target.startLba) * sectorSize;
    copy.targetLength = int64_t(target.sectorCount) * sectorSize;
    copy.fileSystem = CopyContentOf(source);
    // A logical partition's boot sector counts from its extended boot record.
    copy.hiddenSectors = target.logical ? target.startLba - target.ebrLba : target.startLba;
    return copy;
}

// A partition like `source` over [start, start + count) of the target disk of the copy model.
IManagerItem* AddLike(IManagerItem* target, IManagerItem* source, int64_t start, int64_t count) {
    auto* partitions = Facet<IPartitionManager>(target);
    if (!partitions) return nullptr;
    DevicePartitionDescription d;
    std::memset(&d, 0, sizeof(d));
    const int fs = FileSystemOf(source);
    d.fileSystem = fs > 0 ? fs : int(devmodel::kFsNotRecognized);
    d.startSector = start;
    d.endSector = start + count - 1;
    const QByteArray label = LabelOf(source).toUtf8();
    std::strncpy(d.label, label.constData(), sizeof(d.label) - 1);
    d.primary = Facet<IPartitionEntry>(source)->IsPrimary() ? 1 : 0;
    auto* gpt = Facet<IPartitionEntryGPT>(source);
    d.gptKind = gpt ? gpt->GetGptKind() : int(devmodel::kGptData);
    if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(source)) {
        d.usedSectors = extend->GetUsedSectors();
        d.sectorsPerCluster = int32_t(extend->GetSectorsPerCluster());
    }
    IManagerItem* added = partitions->AddPartition(&d, 0);
    if (!added && d.primary) {
        d.primary = 0;  // the primary slots are taken: a logical partition
        added = partitions->AddPartition(&d, 0);
    }
    if (!added) return nullptr;
    auto* entry = Facet<IPartitionEntry>(source);
    KeepSourceType(added, source);
    if (auto* editor = Facet<IPartitionEntryEditor>(added)) {
        editor->SetActive(entry->IsActive());
        if (gpt && gpt->IsHidden()) editor->SetHidden(true);
    }
    if (auto* fsEditor = Facet<IFileSystemPartitionEditor>(added))
        fsEditor->SetUnrecognized(Facet<IFileSystemPartition>(source) &&
                                  Facet<IFileSystemPartition>(source)->IsUnrecognized());
    return added;
}

// Empties the target disk of the copy model and gives it the source's style.
bool PrepareTarget(IManagerItem* target, int style) {
    auto* partitions = Facet<IPartitionManager>(target);
    if (!partitions) return false;
    for (IManagerItem* part : AllocatedPartitionsOf(target)) partitions->RemovePartition(part);
    partitions->Refresh();
    if ((DiskTypeOf(target) & (devmodel::kDiskGpt | devmodel::kDiskMbr)) != style) {
        IDeviceManagerModule* module = COperationControllerBase::DeviceModule();
        if (!module || !module->ConvertDiskType(target, style)) return false;
    }
    return true;
}

// A signature no disk of the table has.
uint32_t FreshSignature(IManager* model) {
    for (;;) {
        const GUID random = platform::NewRandomGuid();
        uint32_t signature = 0;
        std::memcpy(&signature, &random, sizeof(signature));
        if (signature == 0) continue;
        bool taken = false;
        CMomPtr<IIterator> disks(model ? model->GetDisks() : nullptr);
        while (IObject* object = disks ? disks->Next() : nullptr)
            if (auto* disk = InterfaceCast<IDiskEntry>(object)) taken = taken || disk->GetSignature() == signature;
        if (!taken) return signature;
    }
}

// Finishes a whole-disk job: the target's new table (new identities, the source's partition
// types) and the copies and volumes of `sources` laid at `places` (start sectors in order).
bool FinishWholeDiskJob(IManager* current, IManager* copy, IManagerItem* sourceDisk, IManagerItem* target,
                        const std::vector<IManagerItem*>& sources, copyengine::CopyJob* job) {
    auto* targetEntry = Facet<IDiskEntry>(target);
    if (!targetEntry) return false;
    const uint32_t signature = FreshSignature(current);
    if (DiskTypeOf(target) & devmodel::kDiskMbr) targetEntry->SetSignature(signature);
    job->targetDisk = DiskNumberOf(target);
    job->before = ModelLayout(current->FindItem(copy, target));
    job->after = ModelLayout(target);
    const platform::DiskLayout sourceLayout = ModelLayout(sourceDisk);
    const bool gpt = job->after.style == PARTITION_STYLE_GPT;
    if (gpt) {
        job->after.diskGuid = platform::NewRandomGuid();
    } else {
        job->after.signature = signature;
    }
    // An extended container as the source has it, when it holds every logical partition laid
    // (the model makes one over the whole free stretch).
    if (!gpt && sourceLayout.extendedCount > 0 && job->after.extendedCount > 0) {
        const uint64_t first = sourceLayout.extendedStart, end = first + sourceLayout.extendedCount;
        bool holdsAll = true;
        for (const platform::PartitionRecord& r : job->after.partitions)
            if (r.logical && (r.ebrLba < first || r.startLba + r.sectorCount > end)) holdsAll = false;
        const platform::PartitionRecord* from = nullptr;
        for (const platform::PartitionRecord& r : sourceLayout.partitions)
            if (r.startLba == first && r.sectorCount == sourceLayout.extendedCount) from = &r;
        for (platform::PartitionRecord& r : job->after.partitions) {
            if (!holdsAll || !from || r.logical || r.startLba != job->after.extendedStart ||
                r.sectorCount != job->after.extendedCount)
                continue;
            r.startLba = first;
            r.sectorCount = sourceLayout.extendedCount;
            r.mbrType = from->mbrType;
            job->after.extendedStart = first;
            job->after.extendedCount = sourceLayout.extendedCount;
            break;
        }
    }
    job->clearTarget = true;
    job->cleared = job->after;
    job->cleared.partitions.clear();
    job->cleared.extendedStart = job->cleared.extendedCount = 0;

    const uint32_t sectorSize = SectorSizeOf(target);
    std::vector<IManagerItem*> placed = AllocatedPartitionsOf(target);
    if (placed.size() != sources.size()) return false;
    for (size_t i = 0; i < sources.size(); ++i) {
        platform::PartitionRecord* record = RecordAt(job->after, uint64_t(StartOf(placed[i])));
        if (!record) return false;
        if (gpt) {
            // The source's partition type and attributes; a partition GUID of its own.
            if (const platform::PartitionRecord* from = RecordAt(sourceLayout, uint64_t(StartOf(sources[i])))) {
                record->typeGuid = from->typeGuid;
                record->attributes = from->attributes;
                record->name = from->name;
            }
        }
        copyengine::PartitionCopy c = CopyOf(sources[i], *record, sectorSize);
        job->copies.push_back(c);
        if (Facet<IVolumeEntryInfo>(placed[i])) {
            copyengine::VolumeSetup volume;
            volume.offset = c.targetOffset;
            job->volumes.push_back(volume);
        }
    }
    return true;
}

// The MBR type bytes of Linux partitions and their GPT type GUIDs.
constexpr uint8_t kMbrLinux = 0x83;
constexpr uint8_t kMbrLinuxSwap = 0x82;
constexpr GUID kGptLinuxSwap = {0x0657FD6D, 0xA4AB, 0x43C4, {0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}};

}  // namespace

void KeepSourceType(IManagerItem* copy, IManagerItem* source) {
    auto* from = Facet<IPartitionEntry>(source);
    if (!copy || !from) return;
    auto* fromGpt = Facet<IPartitionEntryGPT>(source);
    GUID sourceGuid{};
    if (fromGpt) fromGpt->GetPartitionTypeGuid(&sourceGuid);
    if (auto* editor = Facet<IPartitionTypeGuidEditor>(copy)) {
        GUID type = sourceGuid;
        if (!fromGpt) {
            if (from->GetPartitionType() == kMbrLinux)
                type = PARTITION_LINUX_DATA_GUID;
            else if (from->GetPartitionType() == kMbrLinuxSwap)
                type = kGptLinuxSwap;
            else
                return;
        }
        editor->SetPartitionTypeGuid(type);
        return;
    }
    auto* editor = Facet<IPartitionEntryEditor>(copy);
    if (!editor || !(DiskTypeOf(copy) & devmodel::kDiskMbr)) return;
    if (!fromGpt)
        editor->SetPartitionType(from->GetPartitionType());
    else if (sourceGuid == PARTITION_LINUX_DATA_GUID)
        editor->SetPartitionType(kMbrLinux);
    else if (sourceGuid == kGptLinuxSwap)
        editor->SetPartitionType(kMbrLinuxSwap);
}

std::vector<IManagerItem*> AllocatedPartitionsOf(IManagerItem* disk) {
    std::vector<IManagerItem*> out;
    auto* partitions = Facet<IPartitionManager>(disk);
    CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
    while (IObject* part = items ? items->Next() : nullptr) {
        auto* item = InterfaceCast<IManagerItem>(part);
        if (IsAllocatedPartition(item)) out.push_back(item);
    }
    return out;
}

int CopyContentOf(IManagerItem* partition) {
    auto* fs = Facet<IFileSystemPartition>(partition);
    const int code = FileSystemOf(partition);
    return fs && !fs->IsUnrecognized() && copyengine::CanReadUsedMap(code) ? code : copyengine::kRawContent;
}

int64_t PartitionBytes(IManagerItem* partition) {
    auto* entry = Facet<IPartitionEntry>(partition);
    return entry ? entry->GetSectorCount() * int64_t(SectorSizeOf(partition)) : 0;
}

int64_t BytesSpannedBy(IManagerItem* disk) {
    int64_t end = 0;
    for (IManagerItem* part : AllocatedPartitionsOf(disk))
        end = std::max(end, (StartOf(part) + CountOf(part)) * int64_t(SectorSizeOf(part)));
    // The backup GPT's array and header after the last partition.
    if (DiskTypeOf(disk) & devmodel::kDiskGpt) end += 33 * int64_t(SectorSizeOf(disk));
    return end;
}

std::vector<IManagerItem*> SystemPartitionsOf(IManagerItem* disk) {
    std::vector<IManagerItem*> all = AllocatedPartitionsOf(disk), out;
    int first = -1, last = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        if (!IsBootOrSystem(all[i])) continue;
        if (first < 0) first = i;
        last = i;
    }
    for (int i = std::max(first, 0); first >= 0 && i <= last; ++i) {
        auto* gpt = Facet<IPartitionEntryGPT>(all[i]);
        if (IsBootOrSystem(all[i]) || (gpt && gpt->GetGptKind() == devmodel::kGptReserved)) out.push_back(all[i]);
    }
    return out;
}

int64_t MigrationBytes(IManagerItem* disk) {
    int64_t end = kMiB;
    for (IManagerItem* part : SystemPartitionsOf(disk)) end = (end + kMiB - 1) / kMiB * kMiB + PartitionBytes(part);
    if (DiskTypeOf(disk) & devmodel::kDiskGpt) end += 33 * int64_t(SectorSizeOf(disk));
    return end;
}

bool PlanPartitionClone(IManager* current, IManagerItem* source, IManager* copy, IManagerItem* created,
                        copyengine::CopyJob* job) {
    IManagerItem* targetDisk = DiskOf(created);
    if (!current || !copy || !source || !targetDisk) return false;
    job->kind = "ClonePartition";
    job->targetDisk = DiskNumberOf(targetDisk);
    job->before = ModelLayout(current->FindItem(copy, targetDisk));
    job->after = ModelLayout(targetDisk);
    const platform::PartitionRecord* record = RecordAt(job->after, uint64_t(StartOf(created)));
    if (!record || job->after.style == PARTITION_STYLE_RAW) return false;
    const copyengine::PartitionCopy c = CopyOf(source, *record, SectorSizeOf(created));
    job->copies = {c};
    copyengine::VolumeSetup volume;
    volume.offset = c.targetOffset;
    volume.letter = DriveLetterOf(created);
    job->volumes = {volume};
    return true;
}

bool PlanDiskClone(IManager* current, IManagerItem* sourceDisk, IManager* copy, IManagerItem* targetDisk,
                   copyengine::CopyJob* job, const std::vector<int64_t>& leastBytes) {
    const int style = DiskTypeOf(sourceDisk) & (devmodel::kDiskGpt | devmodel::kDiskMbr);
    const std::vector<IManagerItem*> sources = AllocatedPartitionsOf(sourceDisk);
    auto* target = Facet<IDiskEntry>(targetDisk);
    if (!style || sources.empty() || !target) return false;
    const bool samePlaces = BytesSpannedBy(sourceDisk) <= target->GetTotalSectors() * int64_t(SectorSizeOf(targetDisk));
    const FitResult fit =
        samePlaces ? FitResult{}
                   : FitInOrder(PiecesOf(sources, leastBytes), StartOf(sources.front()),
                                UsableEndOf(targetDisk, style == devmodel::kDiskGpt), kMiB / SectorSizeOf(targetDisk));
    if (!samePlaces && !fit.fits) return false;
    if (!PrepareTarget(targetDisk, style)) return false;
    for (size_t i = 0; i < sources.size(); ++i) {
        const int64_t start = samePlaces ? StartOf(sources[i]) : fit.starts[i];
        const int64_t count = samePlaces ? CountOf(sources[i]) : fit.sectors[i];
        if (!AddLike(targetDisk, sources[i], start, count)) return false;
    }
    job->kind = "CloneDisk";
    return FinishWholeDiskJob(current, copy, sourceDisk, targetDisk, sources, job);
}

std::string MigrationRefusal(IManagerItem* systemDisk) {
    copyengine::BootRepair boot;
    boot.gpt = DiskTypeOf(systemDisk) & devmodel::kDiskGpt;
    for (IManagerItem* part : SystemPartitionsOf(systemDisk)) {
        auto* flags = Facet<IPartitionBootInfo>(part);
        if (!flags || !(flags->IsSystem() || flags->IsBoot())) continue;
        copyengine::BootRepair::Moved moved;
        moved.system = flags->IsSystem();
        moved.windows = flags->IsBoot();
        moved.oldOffset = uint64_t(StartOf(part)) * SectorSizeOf(systemDisk);
        boot.moved.push_back(moved);
    }
    return copyengine::UnusableBootFile(DiskNumberOf(systemDisk), boot);
}

bool PlanMigration(IManager* current, IManagerItem* systemDisk, IManager* copy, IManagerItem* targetDisk,
                   copyengine::CopyJob* job, const std::vector<int64_t>& leastBytes) {
    const int style = DiskTypeOf(systemDisk) & (devmodel::kDiskGpt | devmodel::kDiskMbr);
    const std::vector<IManagerItem*> sources = SystemPartitionsOf(systemDisk);
    if (!style || sources.empty()) return false;
    const int64_t align = kMiB / SectorSizeOf(targetDisk);
    const FitResult fit =
        FitInOrder(PiecesOf(sources, leastBytes), align, UsableEndOf(targetDisk, style == devmodel::kDiskGpt), align);
    if (!fit.fits || !PrepareTarget(targetDisk, style)) return false;
    for (size_t i = 0; i < sources.size(); ++i)
        if (!AddLike(targetDisk, sources[i], fit.starts[i], fit.sectors[i])) return false;
    job->kind = "MigrateOS";
    if (!FinishWholeDiskJob(current, copy, systemDisk, targetDisk, sources, job)) return false;

    // The boot repairs: what each system partition was called and is called now.
    const platform::DiskLayout sourceLayout = ModelLayout(systemDisk);
    copyengine::BootRepair& boot = job->boot;
    boot.gpt = style == devmodel::kDiskGpt;
    boot.mbrBootCode = !boot.gpt;
    boot.oldSignature = sourceLayout.signature;
    boot.newSignature = job->after.signature;
    boot.oldDiskGuid = sourceLayout.diskGuid;
    boot.newDiskGuid = job->after.diskGuid;
    const uint32_t sourceSector = SectorSizeOf(systemDisk), targetSector = SectorSizeOf(targetDisk);
    for (size_t i = 0; i < sources.size(); ++i) {
        auto* flags = Facet<IPartitionBootInfo>(sources[i]);
        if (!flags || !(flags->IsSystem() || flags->IsBoot())) continue;
        copyengine::BootRepair::Moved moved;
        moved.system = flags->IsSystem();
        moved.windows = flags->IsBoot();
        moved.oldOffset = uint64_t(StartOf(sources[i])) * sourceSector;
        moved.newOffset = uint64_t(job->copies[i].targetOffset);
        if (const platform::PartitionRecord* from = RecordAt(sourceLayout, uint64_t(StartOf(sources[i]))))
            moved.oldGuid = from->partitionGuid;
        if (const platform::PartitionRecord* to = RecordAt(job->after, moved.newOffset / targetSector))
            moved.newGuid = to->partitionGuid;
        boot.moved.push_back(moved);
    }
    job->repairBoot = true;
    return true;
}

}  // namespace panelhost
