/*
 * Turns a partition clone, a disk clone or a system migration into a CopyJob by working on device
 * models only; the disks are written when the job runs. A plan reads its source from the current
 * model and shapes the target in a copy of that model, so the table before comes from the one and
 * the table after from the other. Whole-disk plans first choose starts and sizes, then empty and
 * refill the target, then snapshot its table and pair its partitions with the sources by index;
 * migration adds the boot repairs last. The refusal queries run the same plans on a throwaway
 * clone and keep only the reason.
 */
#include "CopyPlanning.h"

#include <QCoreApplication>

#include <cstring>
#include <functional>

#include "AllocationReader.h"
#include "BootFilesCheck.h"
#include "COperationControllerBase.h"
#include "DeviceItems.h"
#include "PartitionTypeGuidEditor.h"
#include "ItemFacts.h"
#include "SizeFormat.h"
#include "SmallerLayout.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"

namespace panelhost {

namespace {

constexpr int64_t kMiB = 1 << 20;

// An item without a partition table facet gives a default-constructed layout rather than an error,
// so callers must check the style or look up the record they need.
platform::DiskLayout ModelLayout(IManagerItem* disk) {
    platform::DiskLayout layout;
    if (auto* table = Facet<IPartitionTableLayout>(disk)) table->GetModelLayout(&layout);
    return layout;
}

// Both helpers dereference the facet unchecked, so they take partitions only. Their results count
// sectors of the item's own disk, not bytes.
int64_t StartOf(IManagerItem* item) { return Facet<IPartitionEntry>(item)->GetStartSector(); }
int64_t CountOf(IManagerItem* item) { return Facet<IPartitionEntry>(item)->GetSectorCount(); }

// The record of the partition (not a container) that starts at `start`; null when none does.
template <class Layout>
auto RecordAt(Layout& layout, uint64_t start) -> decltype(&layout.partitions[0]) {
    // Empty slots have a sector count of 0 and would otherwise match a start of 0. The answer
    // points into the layout's own list, so it lasts only while that list is not changed.
    for (auto& r : layout.partitions) {
        const bool container = layout.style == PARTITION_STYLE_MBR && (r.mbrType == 0x05 || r.mbrType == 0x0F);
        if (r.startLba == start && r.sectorCount > 0 && !container) return &r;
    }
    return nullptr;
}

// The copy of one partition of the current model into a partition record of the target.
copyengine::PartitionCopy CopyOf(IManagerItem* source, const platform::PartitionRecord& target, uint32_t sectorSize) {
    // Source offsets use the source's sector size and target offsets the target's, because the two
    // disks may differ: sector 2048 is byte 1 MiB with 512-byte sectors but 8 MiB with 4096-byte
    // ones. The two lengths may differ as well, when the copy gets more or less room.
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
    // The new partition is built in two steps: the description carries place, size, label and file
    // system, and the editors afterwards set what it has no field for, such as the exact type and
    // the active flag. Null means the model took it neither as primary nor as logical.
    auto* partitions = Facet<IPartitionManager>(target);
    if (!partitions) return nullptr;
    DevicePartitionDescription d;
    std::memset(&d, 0, sizeof(d));
    const int fs = FileSystemOf(source);
    d.fileSystem = fs > 0 ? fs : int(devmodel::kFsNotRecognized);
    d.startSector = start;
    // The end sector is inclusive: start 2048 with count 1000 ends at 3047.
    d.endSector = start + count - 1;
    const QByteArray label = LabelOf(source).toUtf8();
    // The memset above leaves the last byte zero, so a label cut to the field's size still ends in
    // a terminator.
    std::strncpy(d.label, label.constData(), sizeof(d.label) - 1);
    d.primary = Facet<IPartitionEntry>(source)->IsPrimary() ? 1 : 0;
    auto* gpt = Facet<IPartitionEntryGPT>(source);
    // A source without a GPT entry counts as a plain data partition here; KeepSourceType then
    // corrects the type where it knows a counterpart.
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
    // This has to follow AddPartition, because the type is edited on the partition the model has
    // just made.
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

QString Tr(const char* text) { return QCoreApplication::translate("CopyPlanning", text); }

// Gives the logical partitions laid on the target disk of the copy model their extended
// container: the source disk's own (`source`, when given) where it holds them with their boot
// records, lies inside the target's usable sectors and meets no primary partition; otherwise
// the stretch from the first logical partition's boot record to the end of the last one. The
// model adds a container over the whole free stretch its first logical partition lies in, which
// may run past what the target can hold and takes the place of the primary partitions laid
// after the logical ones. False when the model takes neither.
bool LayContainer(IManagerItem* target, IManagerItem* source) {
    // True also covers having nothing to do: a target without the kind editor, one that is not
    // MBR, or one with no logical partition. Only a container the model turned down gives false.
    auto* kinds = Facet<IPartitionKindEditor>(target);
    if (!kinds || !(DiskTypeOf(target) & devmodel::kDiskMbr)) return true;
    IManagerItem* last = nullptr;
    int64_t firstRecord = 0, end = 0;
    for (IManagerItem* part : AllocatedPartitionsOf(target)) {
        auto* entry = Facet<IPartitionEntry>(part);
        if (entry->IsPrimary()) continue;
        // The boot record lies the relative sectors ahead of the partition: a logical partition at
        // 4096 with 2048 relative sectors has its record at 2048. The container must start no
        // later than the lowest such record.
        const int64_t record = entry->GetStartSector() - entry->GetRelativeSectors();
        if (!last || record < firstRecord) firstRecord = record;
        // Lowest record, highest start and highest end are tracked separately, so the result does
        // not depend on the order in which the model lists the partitions.
        if (!last || entry->GetStartSector() > StartOf(last)) last = part;
        end = std::max(end, entry->GetStartSector() + entry->GetSectorCount());
    }
    if (!last) return true;
    auto* entry = Facet<IPartitionEntry>(last);
    const bool active = entry->IsActive();
    const int64_t lastRecord = entry->GetStartSector() - entry->GetRelativeSectors();
    int64_t sourceStart = 0, sourceCount = 0;
    if (auto* sourceKinds = source ? Facet<IPartitionKindEditor>(source) : nullptr)
        sourceKinds->GetExtendedContainer(&sourceStart, &sourceCount);
    // A source container of count 0 (no source given, or none on it) skips the first attempt. The
    // second uses the tight stretch: a first record at 2048 and a last end at 206848 give start
    // 2048 and count 204800.
    const bool laid = (sourceCount > 0 && kinds->SetPartitionKind(last, true, lastRecord, sourceStart, sourceCount)) ||
                      kinds->SetPartitionKind(last, true, lastRecord, firstRecord, end - firstRecord);
    // The kind editor clears a logical partition's boot flag; the source's stays.
    if (laid && active)
        if (auto* editor = Facet<IPartitionEntryEditor>(last)) editor->SetActive(true);
    return laid;
}

// Why the target cannot take the planned table (words for the person); empty when it can.
QString TableRefusal(const platform::DiskLayout& table) {
    // The check decides; the loop below only looks for a reason that can be put in words. A table
    // that fails for something other than a partition running past the end gets the general
    // message.
    if (platform::CheckDiskLayout(table) == ERROR_SUCCESS) return QString();
    const bool mbr = table.style == PARTITION_STYLE_MBR;
    // The end is exclusive. MBR entries hold 32-bit sector numbers, so the limit is 2^32 sectors
    // even on a larger disk, which is 2 TiB with 512-byte sectors; GPT stops after its last usable
    // sector, ahead of the backup table.
    const uint64_t end = mbr ? std::min<uint64_t>(table.totalSectors, 0x100000000ull) : table.lastUsableLba + 1;
    for (const platform::PartitionRecord& r : table.partitions) {
        if (r.startLba + r.sectorCount <= end) continue;
        // The container is named as the extended partition because it can overrun the end while
        // the logical partitions inside it still fit.
        const bool container = mbr && !r.logical && IsContainerPartition(r.mbrType);
        return (container ? Tr("The extended partition planned at %1 would end past the end of the target disk (%2), "
                               "so its partition table cannot be written.")
                          : Tr("The partition planned at %1 would end past the end of the target disk (%2), so its "
                               "partition table cannot be written."))
            .arg(FormatSize(int64_t(r.startLba * table.sectorSize)), FormatSize(int64_t(end * table.sectorSize)));
    }
    return Tr("The partition table planned for the target disk cannot be written there.");
}

// Empties the target disk of the copy model and gives it the source's style.
bool PrepareTarget(IManagerItem* target, int style) {
    auto* partitions = Facet<IPartitionManager>(target);
    if (!partitions) return false;
    // AllocatedPartitionsOf returns a finished list, so removing partitions does not disturb a
    // running iterator.
    for (IManagerItem* part : AllocatedPartitionsOf(target)) partitions->RemovePartition(part);
    partitions->Refresh();
    // Conversion comes after the emptying and only when the style bits differ. The style must be
    // exactly one of the two flags for this comparison to hold.
    if ((DiskTypeOf(target) & (devmodel::kDiskGpt | devmodel::kDiskMbr)) != style) {
        IDeviceManagerModule* module = COperationControllerBase::DeviceModule();
        if (!module || !module->ConvertDiskType(target, style)) return false;
    }
    return true;
}

// Notes why a plan failed, for the caller that asked; answers false.
bool Refuse(QString* refusal, const QString& why) {
    // A null pointer means the caller does not want the reason. The constant false lets a plan
    // note the reason and leave in one return statement.
    if (refusal) *refusal = why;
    return false;
}

// Empties the target disk of the copy model and lays the source's partitions there, at the
// starts and sizes given (in the order of `sources`, which is the source's disk order), the
// logical ones in their container (LayContainer: tight while the primary partitions after them
// are laid; at the end the container of `containerOf`, when given, where the target can have it).
bool LayWholeDisk(IManagerItem* containerOf, IManagerItem* target, int style, const std::vector<IManagerItem*>& sources,
                  const std::vector<int64_t>& starts, const std::vector<int64_t>& counts, QString* refusal) {
    // The three lists run in parallel, one entry per partition, with starts and counts in target
    // sectors. The target is already emptied when a later step refuses, so a failed call leaves
    // the copy model altered.
    if (!PrepareTarget(target, style))
        return Refuse(refusal, style == devmodel::kDiskGpt
                                   ? Tr("The target disk cannot be given a GPT partition table.")
                                   : Tr("The target disk cannot be given an MBR partition table."));
    // The list's size stands for no logical partition, an index the loop below never reaches. For
    // primary, logical, logical, primary the value becomes 2.
    size_t lastLogical = sources.size();
    for (size_t i = 0; i < sources.size(); ++i)
        if (!Facet<IPartitionEntry>(sources[i])->IsPrimary()) lastLogical = i;
    const int64_t sector = SectorSizeOf(target);
    for (size_t i = 0; i < sources.size(); ++i) {
        if (AddLike(target, sources[i], starts[i], counts[i])) {
            // The container is tightened right after the last logical partition, before the next
            // primary one is added; otherwise the model's wider container would hold the space
            // that primary needs.
            if (i == lastLogical && !LayContainer(target, nullptr))
                return Refuse(refusal, Tr("The extended partition cannot be laid out on the target disk."));
            continue;
        }
        const platform::DiskLayout laid = ModelLayout(target);
        // A full GPT entry array is told apart from a lack of space, since other starts or sizes
        // would not help there.
        if (laid.style == PARTITION_STYLE_GPT && laid.partitions.size() >= laid.entryCount)
            return Refuse(refusal,
                          Tr("The target disk's GPT partition table has room for %1 partitions; the source disk has "
                             "%2.")
                              .arg(laid.entryCount)
                              .arg(sources.size()));
        return Refuse(refusal, Tr("The source's partition at %1 cannot be placed on the target disk at %2.")
                                   .arg(FormatSize(StartOf(sources[i]) * int64_t(SectorSizeOf(sources[i]))),
                                        FormatSize(starts[i] * sector)));
    }
    // With all the primary partitions in place the container is laid again, now preferring the
    // bounds of the source's own. Without a source this repeats the tight layout.
    if (lastLogical < sources.size() && !LayContainer(target, containerOf))
        return Refuse(refusal, Tr("The extended partition cannot be laid out on the target disk."));
    return true;
}

// A signature no disk of the table has.
uint32_t FreshSignature(IManager* model) {
    // Takes the first four bytes of a random GUID and draws again when they are zero or already
    // used by a disk of the model. Zero is passed over because it reads as a disk without a
    // signature.
    for (;;) {
        const GUID random = platform::NewRandomGuid();
        uint32_t signature = 0;
        std::memcpy(&signature, &random, sizeof(signature));
        if (signature == 0) continue;
        bool taken = false;
        // The iterator is fetched anew for each draw, since one pass uses it up. A null model has
        // no disks to compare with, so the first nonzero draw is taken.
        CMomPtr<IIterator> disks(model ? model->GetDisks() : nullptr);
        while (IObject* object = disks ? disks->Next() : nullptr)
            if (auto* disk = InterfaceCast<IDiskEntry>(object)) taken = taken || disk->GetSignature() == signature;
        if (!taken) return signature;
    }
}

// Finishes a whole-disk job: the target's new table (new identities, the source's partition
// types) and the copies and volumes of `sources` laid at `places` (start sectors in order).
bool FinishWholeDiskJob(IManager* current, IManager* copy, IManagerItem* sourceDisk, IManagerItem* target,
                        const std::vector<IManagerItem*>& sources, copyengine::CopyJob* job, QString* refusal) {
    const QString unplanned = Tr("The target disk's new partition table cannot be planned.");
    auto* targetEntry = Facet<IDiskEntry>(target);
    if (!targetEntry) return Refuse(refusal, unplanned);
    // Checked against the current model, which holds the disks as they are now. A GPT target
    // leaves the value unused.
    const uint32_t signature = FreshSignature(current);
    if (DiskTypeOf(target) & devmodel::kDiskMbr) targetEntry->SetSignature(signature);
    job->targetDisk = DiskNumberOf(target);
    // The old table must come from the current model, because the target in the copy model has
    // already been emptied and refilled.
    job->before = ModelLayout(current->FindItem(copy, target));
    job->after = ModelLayout(target);
    const platform::DiskLayout sourceLayout = ModelLayout(sourceDisk);
    const bool gpt = job->after.style == PARTITION_STYLE_GPT;
    if (gpt) {
        job->after.diskGuid = platform::NewRandomGuid();
    } else {
        job->after.signature = signature;
    }
    // The container keeps the source's type byte (LayContainer gave it its place).
    if (!gpt && sourceLayout.extendedCount > 0)
        for (const platform::PartitionRecord& from : sourceLayout.partitions)
            if (!from.logical && from.startLba == sourceLayout.extendedStart && IsContainerPartition(from.mbrType))
                for (platform::PartitionRecord& r : job->after.partitions)
                    if (!r.logical && IsContainerPartition(r.mbrType)) r.mbrType = from.mbrType;
    job->clearTarget = true;
    // The cleared table is the new one without partitions, so it already has the new style and
    // identity; the container bounds go to zero with the partitions they enclosed.
    job->cleared = job->after;
    job->cleared.partitions.clear();
    job->cleared.extendedStart = job->cleared.extendedCount = 0;

    const uint32_t sectorSize = SectorSizeOf(target);
    std::vector<IManagerItem*> placed = AllocatedPartitionsOf(target);
    // From here on the placed partitions and the sources are matched by index, which holds only
    // while both lists are in disk order and equally long.
    if (placed.size() != sources.size()) return Refuse(refusal, unplanned);
    // A table the target cannot take is refused here, before anything is queued or written.
    const QString unwritable = TableRefusal(job->after);
    if (!unwritable.isEmpty()) return Refuse(refusal, unwritable);
    for (size_t i = 0; i < sources.size(); ++i) {
        platform::PartitionRecord* record = RecordAt(job->after, uint64_t(StartOf(placed[i])));
        if (!record) return Refuse(refusal, unplanned);
        if (gpt) {
            // The source's partition type and attributes; a partition GUID of its own.
            if (const platform::PartitionRecord* from = RecordAt(sourceLayout, uint64_t(StartOf(sources[i])))) {
                record->typeGuid = from->typeGuid;
                record->attributes = from->attributes;
                record->name = from->name;
            }
        }
        copyengine::PartitionCopy c = CopyOf(sources[i], *record, sectorSize);
        // One copy is added per source, in the same order; PlanMigration relies on this when it
        // reads the copy at a source's index.
        job->copies.push_back(c);
        // Only a partition with a volume facet gets a volume entry, so this list can be shorter
        // than the copies and is matched by offset instead of index. No drive letter is chosen
        // here.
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

// Why `plan` would fail for `targetDisk` of the current model, planned on a copy of the model so
// that nothing of it changes; empty when it would not.
QString RefusalOnACopy(IManager* current, IManagerItem* targetDisk,
                       const std::function<bool(IManager*, IManagerItem*, copyengine::CopyJob*, QString*)>& plan) {
    // The clone and the job filled below are dropped on return; only the text of the refusal
    // leaves this function.
    CMomPtr<IManager> copy(current ? current->Clone() : nullptr);
    IManagerItem* mine = copy ? copy->FindItem(current, targetDisk) : nullptr;
    if (!mine) return Tr("The target disk cannot be planned on.");
    copyengine::CopyJob job;
    QString refusal;
    // The result can be ignored because the plans passed in write a reason on each path that
    // returns false, so an empty text means the plan succeeded.
    plan(copy.Get(), mine, &job, &refusal);
    return refusal;
}

}  // namespace

// Within one style the type is carried over unchanged. Between styles only the two Linux types are
// translated, for instance 0x82 to the Linux swap GUID and back; any other type stays as the model
// set it on the copy.
void KeepSourceType(IManagerItem* copy, IManagerItem* source) {
    auto* from = Facet<IPartitionEntry>(source);
    if (!copy || !from) return;
    auto* fromGpt = Facet<IPartitionEntryGPT>(source);
    GUID sourceGuid{};
    if (fromGpt) fromGpt->GetPartitionTypeGuid(&sourceGuid);
    // The type GUID editor on the copy marks a GPT target, so this branch ends here and the MBR
    // type byte below is not touched.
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

// A null iterator, or a disk without a partition manager, gives an empty list. The order is the
// model's own, and the planning code counts on it being disk order.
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

// A file system code is answered only if the model recognizes the file system and the engine can
// read its used map; otherwise the partition is copied as raw content.
int CopyContentOf(IManagerItem* partition) {
    auto* fs = Facet<IFileSystemPartition>(partition);
    const int code = FileSystemOf(partition);
    return fs && !fs->IsUnrecognized() && copyengine::CanReadUsedMap(code) ? code : copyengine::kRawContent;
}

int64_t PartitionBytes(IManagerItem* partition) {
    auto* entry = Facet<IPartitionEntry>(partition);
    return entry ? entry->GetSectorCount() * int64_t(SectorSizeOf(partition)) : 0;
}

// Measures from the start of the disk to the highest partition end, gaps included. On GPT with
// 512-byte sectors a last end at 100 MiB (104857600) gives 104874496 bytes, 16896 more.
int64_t BytesSpannedBy(IManagerItem* disk) {
    int64_t end = 0;
    for (IManagerItem* part : AllocatedPartitionsOf(disk))
        end = std::max(end, (StartOf(part) + CountOf(part)) * int64_t(SectorSizeOf(part)));
    // The backup GPT's array and header after the last partition.
    if (DiskTypeOf(disk) & devmodel::kDiskGpt) end += 33 * int64_t(SectorSizeOf(disk));
    return end;
}

// Finds the first and last boot or system partition, then takes those and any reserved partition
// between them. EFI system, reserved, Windows, recovery gives first 0 and last 2, so the first
// three are taken; a data partition in between would be left out.
std::vector<IManagerItem*> SystemPartitionsOf(IManagerItem* disk) {
    std::vector<IManagerItem*> all = AllocatedPartitionsOf(disk), out;
    int first = -1, last = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        if (!IsBootOrSystem(all[i])) continue;
        if (first < 0) first = i;
        last = i;
    }
    // With no boot or system partition first stays -1; the loop condition then stops at once and
    // the list is empty.
    for (int i = std::max(first, 0); first >= 0 && i <= last; ++i) {
        auto* gpt = Facet<IPartitionEntryGPT>(all[i]);
        if (IsBootOrSystem(all[i]) || (gpt && gpt->GetGptKind() == devmodel::kGptReserved)) out.push_back(all[i]);
    }
    return out;
}

// Adds up the layout at full sizes, each start rounded up to a whole MiB: partitions of 100.5 and
// 50 MiB run from 1 to 101.5 and from 102 to 152 MiB.
int64_t MigrationBytes(IManagerItem* disk) {
    int64_t end = kMiB;
    for (IManagerItem* part : SystemPartitionsOf(disk)) end = (end + kMiB - 1) / kMiB * kMiB + PartitionBytes(part);
    if (DiskTypeOf(disk) & devmodel::kDiskGpt) end += 33 * int64_t(SectorSizeOf(disk));
    return end;
}

// The caller has already added the new partition to the copy model; this only reads both models
// and fills the job. The target's other partitions stay in both tables, as nothing is cleared.
bool PlanPartitionClone(IManager* current, IManagerItem* source, IManager* copy, IManagerItem* created,
                        copyengine::CopyJob* job) {
    IManagerItem* targetDisk = DiskOf(created);
    if (!current || !copy || !source || !targetDisk) return false;
    job->kind = "ClonePartition";
    job->targetDisk = DiskNumberOf(targetDisk);
    job->before = ModelLayout(current->FindItem(copy, targetDisk));
    job->after = ModelLayout(targetDisk);
    const platform::PartitionRecord* record = RecordAt(job->after, uint64_t(StartOf(created)));
    // Without a record at the new partition's start, or with no partition table on the disk, there
    // is no place to copy to.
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
                   copyengine::CopyJob* job, const std::vector<int64_t>& leastBytes, QString* refusal) {
    const int style = DiskTypeOf(sourceDisk) & (devmodel::kDiskGpt | devmodel::kDiskMbr);
    const std::vector<IManagerItem*> sources = AllocatedPartitionsOf(sourceDisk);
    auto* target = Facet<IDiskEntry>(targetDisk);
    if (!style || sources.empty() || !target)
        return Refuse(refusal, Tr("The source disk holds no partition to clone."));
    // When everything up to the last partition's end fits, starts and sizes stay as they are and
    // the least sizes play no part. A 500 GiB disk whose partitions end at 200 GiB therefore goes
    // unchanged onto a 256 GiB one.
    const bool samePlaces = BytesSpannedBy(sourceDisk) <= target->GetTotalSectors() * int64_t(SectorSizeOf(targetDisk));
    // Otherwise the partitions are refitted in order from the source's first start, aligned to 1
    // MiB: 2048 sectors of 512 bytes, or 256 of 4096.
    const FitResult fit =
        samePlaces ? FitResult{}
                   : FitInOrder(PiecesOf(sources, leastBytes), StartOf(sources.front()),
                                UsableEndOf(targetDisk, style == devmodel::kDiskGpt), kMiB / SectorSizeOf(targetDisk));
    if (!samePlaces && !fit.fits)
        return Refuse(refusal, Tr("The source disk's partitions do not fit on the target disk."));
    std::vector<int64_t> starts, counts;
    for (size_t i = 0; i < sources.size(); ++i) {
        starts.push_back(samePlaces ? StartOf(sources[i]) : fit.starts[i]);
        counts.push_back(samePlaces ? CountOf(sources[i]) : fit.sectors[i]);
    }
    // This is the first step that changes the copy model; the refusals above leave it as it was.
    if (!LayWholeDisk(sourceDisk, targetDisk, style, sources, starts, counts, refusal)) return false;
    job->kind = "CloneDisk";
    return FinishWholeDiskJob(current, copy, sourceDisk, targetDisk, sources, job, refusal);
}

QString DiskCloneRefusal(IManager* current, IManagerItem* sourceDisk, IManagerItem* targetDisk,
                         const std::vector<int64_t>& leastBytes) {
    // Only the target is swapped for its counterpart in the clone. The source stays the current
    // model's item, because the plan merely reads it.
    return RefusalOnACopy(current, targetDisk,
                          [&](IManager* copy, IManagerItem* mine, copyengine::CopyJob* job, QString* refusal) {
                              return PlanDiskClone(current, sourceDisk, copy, mine, job, leastBytes, refusal);
                          });
}

// Builds the same list of moved partitions as PlanMigration but with the source side only, which
// lets the boot files be checked before any target is planned.
std::string MigrationRefusal(IManagerItem* systemDisk) {
    copyengine::BootRepair boot;
    boot.gpt = DiskTypeOf(systemDisk) & devmodel::kDiskGpt;
    for (IManagerItem* part : SystemPartitionsOf(systemDisk)) {
        auto* flags = Facet<IPartitionBootInfo>(part);
        // A reserved partition that came along without either flag holds no boot files, so it is
        // not listed.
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
                   copyengine::CopyJob* job, const std::vector<int64_t>& leastBytes, QString* refusal) {
    const int style = DiskTypeOf(systemDisk) & (devmodel::kDiskGpt | devmodel::kDiskMbr);
    const std::vector<IManagerItem*> sources = SystemPartitionsOf(systemDisk);
    if (!style || sources.empty()) return Refuse(refusal, Tr("The system disk holds no system partition to move."));
    const int64_t align = kMiB / SectorSizeOf(targetDisk);
    // Unlike a disk clone, a migration always packs the partitions anew from 1 MiB, because the
    // ones left behind would leave gaps.
    const FitResult fit =
        FitInOrder(PiecesOf(sources, leastBytes), align, UsableEndOf(targetDisk, style == devmodel::kDiskGpt), align);
    if (!fit.fits) return Refuse(refusal, Tr("The system partitions do not fit on the target disk."));
    // No source container is passed, so moved logical partitions get a tight one; the source's may
    // also span partitions that stay behind.
    if (!LayWholeDisk(nullptr, targetDisk, style, sources, fit.starts, fit.sectors, refusal)) return false;
    job->kind = "MigrateOS";
    // Must come before the boot repairs, which read the new identities from the job's table and
    // the new offsets from its copies.
    if (!FinishWholeDiskJob(current, copy, systemDisk, targetDisk, sources, job, refusal)) return false;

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
        // The index runs over all sources, including those skipped above, so it still matches the
        // copies.
        moved.newOffset = uint64_t(job->copies[i].targetOffset);
        if (const platform::PartitionRecord* from = RecordAt(sourceLayout, uint64_t(StartOf(sources[i]))))
            moved.oldGuid = from->partitionGuid;
        // The byte offset goes back to a sector for the lookup: 1048576 / 512 = 2048. If no record
        // starts there, the new GUID keeps its initial value.
        if (const platform::PartitionRecord* to = RecordAt(job->after, moved.newOffset / targetSector))
            moved.newGuid = to->partitionGuid;
        boot.moved.push_back(moved);
    }
    // Set last, so a plan refused earlier does not ask for boot repairs.
    job->repairBoot = true;
    return true;
}

// Answers for the layout alone; whether the boot files can be used is the separate question
// MigrationRefusal answers.
QString MigrationLayoutRefusal(IManager* current, IManagerItem* systemDisk, IManagerItem* targetDisk,
                               const std::vector<int64_t>& leastBytes) {
    return RefusalOnACopy(current, targetDisk,
                          [&](IManager* copy, IManagerItem* mine, copyengine::CopyJob* job, QString* refusal) {
                              return PlanMigration(current, systemDisk, copy, mine, job, leastBytes, refusal);
                          });
}

}  // namespace panelhost
