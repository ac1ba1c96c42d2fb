// Dynamic-volume queries, save and restore around the operation manager's undo and redo,
// and the re-layout of a volume's partitions in a model.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "DynRecord.h"

using namespace hubdisks;

namespace hubdisks {

// The holder stays empty when the module is not there, so each caller tests it before use.
CMomPtr<ILdmManager> LdmManagerOf() {
    CMomPtr<ILdmManager> manager;
    ILdmManagerModule* module = As<ILdmManagerModule>(GetModuleInterface("LdmManager"));
    if (module) module->GetLdmManager(manager);
    return manager;
}

// Looks the volume up by disk number and byte offset, the same terms in which a record's extents
// are stored. A non-null result carries a reference that the caller must release.
ILdmVolume* FindLdmVolumeAtPosition(ILdmManager* manager, IManagerItem* partition) {
    if (!manager || !partition) return nullptr;
    IManagerItem* disk = partition->GetParent();
    IDiskEntry* diskEntry = As<IDiskEntry>(disk);
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    if (!diskEntry || !entry) return nullptr;
    ILdmVolume* volume = nullptr;
    // The entry counts in sectors of its disk while the module works in bytes: sector 2048 of 512
    // bytes is offset 1048576. The cast keeps the product in 64 bits.
    const int64_t offset = entry->GetStartSector() * static_cast<int64_t>(SectorSizeOf(disk));
    if (manager->FindVolumeByPosition(diskEntry->GetDiskNumber(), offset, &volume) != 0) return nullptr;
    return volume;
}

// Extents are tried in record order and the first acceptable one wins, so a mirror is listed once
// although it has a partition on each side.
IManagerItem* ListedVolumeMember(IManager* model, const LdmVolumeRecord& record, bool matchLength) {
    if (!model || !record.extents) return nullptr;
    for (uint32_t i = 0; i < record.extentCount; ++i) {
        const ExtentView extent = ExtentAt(record, i);
        IManagerItem* found = CUIPublic::FindPartitionByLocation(model, static_cast<int>(extent.diskNumber),
                                                                 extent.byteOffset, extent.byteLength, matchLength);
        if (found && found->GetParent() && IsDynamic(found->GetParent())) return found;
    }
    return nullptr;
}

// Tries the volume at the partition's position, then the one FindVolume names. When a check before
// the lookups fails, `record` is left untouched, which is why callers clear it themselves first.
bool ReadLdmVolumeRecord(IManagerItem* partition, LdmVolumeRecord& record) {
    if (!partition || !partition->GetParent() || !IsDynamic(partition->GetParent())) return false;
    if (TypeByteOf(partition) <= 0) return false;
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    if (!manager) return false;
    record.Clear();
    if (ILdmVolume* volume = FindLdmVolumeAtPosition(manager.Get(), partition)) {
        int rc = volume->GetRecord(&record);
        volume->Release();
        if (rc == 0) return true;
    }
    ILdmVolume* volume = nullptr;
    if (manager->FindVolume(partition, &volume) != 0 || !volume) return false;
    // Cleared again, so nothing from a failed first GetRecord mixes with the second answer.
    record.Clear();
    int rc = volume->GetRecord(&record);
    volume->Release();
    return rc == 0;
}

}  // namespace hubdisks

namespace {

// A copy of the record that owns a new extent array holding the chosen extents.
void CopyWithExtents(const LdmVolumeRecord& from, const std::vector<uint32_t>& keep, LdmVolumeRecord& to) {
    // The plain copy brings the source's extent pointer along, and it is replaced below. `to` must
    // not own an array on entry, because its old pointer is overwritten without being freed.
    std::memcpy(&to, &from, sizeof(LdmVolumeRecord));
    to.extentCount = static_cast<uint32_t>(keep.size());
    // Reset before the early return; otherwise an empty selection would still point at the
    // source's extents, and FreeVolumeRecordExtents would delete memory the copy does not own.
    to.extents = 0;
    if (keep.empty()) return;
    // Allocated as a uint8_t array because FreeVolumeRecordExtents releases it as one.
    uint8_t* array = new uint8_t[keep.size() * ldm::kExtentSize];
    for (size_t i = 0; i < keep.size(); ++i)
        std::memcpy(array + i * ldm::kExtentSize, ExtentArray(from) + static_cast<size_t>(keep[i]) * ldm::kExtentSize,
                    ldm::kExtentSize);
    to.extents = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array));
}

// Calls change(volume) for the volume at the item's position and, when that gave no
// success, for the one FindVolume names; true at the first success.
template <class Change>
bool WithItemVolumes(ILdmManager* manager, IManagerItem* item, Change change) {
    // `change` may run twice, on the volume from each lookup, so it must leave nothing behind that
    // a second attempt would trip over. Each volume is released here and must not be kept by
    // `change`.
    if (ILdmVolume* volume = FindLdmVolumeAtPosition(manager, item)) {
        bool ok = change(volume);
        volume->Release();
        if (ok) return true;
    }
    ILdmVolume* volume = nullptr;
    if (manager->FindVolume(item, &volume) != 0 || !volume) return false;
    bool ok = change(volume);
    volume->Release();
    return ok;
}

// Prepares the change against the item's own model and applies it only if the preparation returned
// 0. A refused preparation moves on to the other volume that WithItemVolumes can find.
bool SetRange(IManagerItem* item, int64_t a, int64_t b, int64_t c, bool system) {
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    IManager* model = item ? item->GetManager() : nullptr;
    if (!manager || !model) return false;
    return WithItemVolumes(manager.Get(), item, [&](ILdmVolume* volume) {
        int rc = system ? volume->PrepareSystemChange(model, a, b) : volume->PrepareChange(model, a, b);
        if (rc != 0) return false;
        volume->ApplyChange(c);
        return true;
    });
}

}  // namespace

void RemoveAllDummyVolume() {
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    if (manager) manager->RemoveAllDummyVolume();
}

// A true result fills only one of the outputs: `value` when the record itself carries a number,
// else `number` from the manager. Callers should preset both to see which one was set.
bool CUIPublic::GetDynamicVolumeNumber(IManagerItem* partition, int& number, unsigned& value) {
    if (!partition || !partition->GetParent() || !IsDynamic(partition->GetParent())) return false;
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    if (!manager) return false;
    LdmVolumeRecord record;
    record.Clear();
    if (!ReadLdmVolumeRecord(partition, record)) return false;
    // Volumes of type 0 and 2 get no number, even if the record is flagged as having one.
    if (record.volumeType == 0 || record.volumeType == 2) return false;
    if (record.flags & ldm::kFlagNumber) {
        value = record.volumeNumber;
        return true;
    }
    return manager->GetVolumeNumber(partition, &number) == 0;
}

// Translates a record's volume type into the kind values of GetVolumeLayoutKind, each a separate
// bit. 0 means the type gives no kind, and that caller then falls back on the record's flags.
int CUIPublic::LdmTypeToLayoutKind(int volumeType) {
    switch (volumeType) {
    case 1:
    case 2:
    case 7:
        return 4;
    case 3:
        return 8;
    case 4:
        return 64;
    case 5:
        return 16;
    case 6:
        return 32;
    default:
        return 0;
    }
}

// Kinds not taken from a volume type are 128 for unallocated space, 1 for a basic partition that
// is primary or on a GPT disk, and 2 for other basic ones. On false `*kind` is not written.
bool CUIPublic::GetVolumeLayoutKind(IManagerItem* partition, int* kind) {
    if (!kind || !partition || !partition->GetParent()) return false;
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    if (!entry) return false;
    // Tested before the dynamic branch, so free space on a dynamic disk is also reported as 128.
    if (entry->GetPartitionType() == 0) {
        *kind = 128;
        return true;
    }
    if (IsDynamic(partition->GetParent())) {
        LdmVolumeRecord record;
        record.Clear();
        bool flagged = false;
        if (ReadLdmVolumeRecord(partition, record)) {
            int k = LdmTypeToLayoutKind(static_cast<int>(record.volumeType));
            // The volume type has priority; the flag decides only when the type maps to nothing.
            if (k == 0 && (record.flags & ldm::kFlagLdm)) k = 32;
            if (k != 0) {
                *kind = k;
                return true;
            }
            // Remembered beyond the record's scope, so the second flag alone is still enough for
            // the fallback below.
            flagged = (record.flags & (ldm::kFlagLdm | ldm::kFlagLdm2)) != 0;
        }
        // An LDM-flagged volume the module does not describe counts as RAID-5.
        IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition);
        if (flagged || (ext && ext->IsLdmVolume())) {
            *kind = 32;
            return true;
        }
        return false;
    }
    *kind = (entry->IsPrimary() || IsGptDisk(partition)) ? 1 : 2;
    return true;
}

// Compares volume GUIDs first and falls back to the extent lists when these do not prove a match.
// Both items must lie on dynamic disks.
bool CUIPublic::IsSameDynamicVolume(IManagerItem* a, IManagerItem* b) {
    if (!a || !b || !a->GetParent() || !b->GetParent()) return false;
    if (!IsDynamic(a->GetParent()) || !IsDynamic(b->GetParent())) return false;
    IFileSystemPartitionExtendInfo* ea = As<IFileSystemPartitionExtendInfo>(a);
    IFileSystemPartitionExtendInfo* eb = As<IFileSystemPartitionExtendInfo>(b);
    if (!ea || !eb) return false;
    GUID ga{}, gb{};
    ea->GetVolumeGuid(&ga);
    eb->GetVolumeGuid(&gb);
    // A GUID with a zero in one of its first three fields is taken as not set, so two unset GUIDs
    // do not make two volumes equal.
    if (ga.Data1 != 0 && ga.Data2 != 0 && ga.Data3 != 0 && ga == gb) return true;
    LdmVolumeRecord ra, rb;
    ra.Clear();
    rb.Clear();
    return ReadLdmVolumeRecord(a, ra) && ReadLdmVolumeRecord(b, rb) && SameVolumeExtents(&ra, &rb);
}

// Compares extents position by position, so the same extents in another order count as different;
// DiffVolumeExtents is the comparison that ignores order.
bool CUIPublic::SameVolumeExtents(const LdmVolumeRecord* a, const LdmVolumeRecord* b) {
    if (!a || !b || a->extentCount != b->extentCount || !a->extents || !b->extents) return false;
    for (uint32_t i = 0; i < a->extentCount; ++i)
        if (!SameExtent(ExtentArray(*a) + i * ldm::kExtentSize, ExtentArray(*b) + i * ldm::kExtentSize)) return false;
    return true;
}

// Only for records whose array came from CopyWithExtents, as filled by SaveDynamicVolumeLayout or
// DiffVolumeExtents. A record straight from GetRecord points at memory this code did not allocate.
// Pointer and count are zeroed, so a second call does nothing.
void CUIPublic::FreeVolumeRecordExtents(LdmVolumeRecord* record) {
    if (!record || !record->extents) return;
    delete[] reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(record->extents));
    record->extents = 0;
    record->extentCount = 0;
}

// Opens a second volume object from the partition's current record and, if asked, gives the caller
// a copy of that record for a later restore.
bool CUIPublic::SaveDynamicVolumeLayout(IManagerItem* partition, ILdmManager** managerOut, ILdmVolume** volumeOut,
                                        LdmVolumeRecord* copy) {
    if (!partition || !volumeOut || !IsDynamic(partition)) return false;
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    if (!manager) return false;
    if (managerOut) *managerOut = manager.Get();  // borrowed: the module keeps its own reference
    ILdmVolume* found = nullptr;
    if (manager->FindVolume(partition, &found) != 0 || !found) return false;
    LdmVolumeRecord record;
    record.Clear();
    found->GetRecord(&record);  // its extents stay valid while `found` is held
    // The copy owns its extents and must be released with FreeVolumeRecordExtents. It is filled
    // before OpenVolume runs, so it needs freeing even when that call fails and the function
    // returns false.
    if (copy) {
        std::vector<uint32_t> all(record.extents ? record.extentCount : 0);
        for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        CopyWithExtents(record, all, *copy);
    }
    // Must come before the release of `found`, since the record passed here still points at that
    // volume's extents.
    bool opened = manager->OpenVolume(&record, volumeOut) == 0;
    found->Release();
    return opened;
}

// Finds the volume that now stands at the record's first extent. True with a null `*volumeOut`
// means the manager was reached but no volume is there, so callers check both. On false
// `*volumeOut` is not written, hence their null presets.
bool CUIPublic::OpenDynamicVolumeRestore(CMomPtr<ILdmManager>* managerOut, ILdmVolume** volumeOut,
                                         const LdmVolumeRecord* record) {
    if (!volumeOut || !record) return false;
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    if (!manager || !record->extents) return false;
    if (managerOut) *managerOut = manager;
    *volumeOut = nullptr;
    if (record->extentCount > 0) {
        ExtentView first = ExtentAt(*record, 0);
        ILdmVolume* volume = nullptr;
        if (manager->FindVolumeByPosition(static_cast<int>(first.diskNumber), first.byteOffset, &volume) == 0)
            *volumeOut = volume;
    }
    return true;
}

// Takes the volume at the record's first extent out of the manager. Finding none also counts as
// success, as there is then nothing to remove.
bool CUIPublic::RestoreDynamicVolumeLayout(const LdmVolumeRecord* record) {
    if (!record || !record->extents) return false;
    // A shallow copy: it shares the caller's extent array, so it must not be freed here.
    LdmVolumeRecord copy = *record;
    CMomPtr<ILdmManager> manager;
    ILdmVolume* volume = nullptr;
    if (!OpenDynamicVolumeRestore(&manager, &volume, &copy)) return false;
    // Removed while our reference is still held, so the pointer stays valid during the call; the
    // reference is dropped afterwards.
    if (manager && volume) manager->RemoveVolume(volume);
    if (volume) volume->Release();
    return true;  // the manager's reference goes with the holder
}

// Hands the record's saved undoValue back to the live volume. Unlike RestoreDynamicVolumeLayout, a
// missing volume is a failure here.
bool CUIPublic::ResizeDynamicVolumeFromRecord(const LdmVolumeRecord* record) {
    if (!record || !record->extents) return false;
    ILdmVolume* volume = nullptr;
    if (!OpenDynamicVolumeRestore(nullptr, &volume, record) || !volume) return false;
    volume->Update(0, static_cast<int64_t>(record->undoValue));
    volume->Release();
    return true;
}

// Returns the volume's own state if one is found, 1 when the manager answers but has no volume
// there, and 0 when the lookup could not be made. The record comes by value, but its extent array
// is still the caller's.
int CUIPublic::QueryDynamicVolume(LdmVolumeRecord record) {
    ILdmVolume* volume = nullptr;
    bool opened = OpenDynamicVolumeRestore(nullptr, &volume, &record);
    if (!volume) return opened ? 1 : 0;
    int state = volume->GetState();
    volume->Release();
    return state;
}

// A zero bound is refused before the module is asked. It is enough that one of the two volumes
// found for the partition accepts the range.
bool CUIPublic::CheckDynamicVolumeRange(IManagerItem* partition, int64_t a, int64_t b) {
    if (!partition || a == 0 || b == 0) return false;
    CMomPtr<ILdmManager> manager = LdmManagerOf();
    if (!manager) return false;
    return WithItemVolumes(manager.Get(), partition, [&](ILdmVolume* v) { return v->CheckRange(a, b) == 0; });
}

bool CUIPublic::SetDynamicVolumeRange(IManagerItem* partition, int64_t a, int64_t b, int64_t c) {
    // Boot and system partitions go through PrepareSystemChange instead of PrepareChange; the rest
    // of the path is shared.
    if (IsBootOrSystemPartition(partition)) return SetBootDynamicVolumeRange(partition, a, b, c);
    return SetRange(partition, a, b, c, false);
}

bool CUIPublic::SetBootDynamicVolumeRange(IManagerItem* partition, int64_t a, int64_t b, int64_t c) {
    return SetRange(partition, a, b, c, true);
}

// Splits two extent lists into what only one side has, whatever the order. For a = {X, Y} and b =
// {Y, Z}, onlyA gets X and onlyB gets Z. The result tells whether b's first extent is missing from
// a: false here, as Y is in both. The outputs own new arrays that the caller frees; either may be
// null, but not both.
bool CUIPublic::DiffVolumeExtents(const LdmVolumeRecord* a, const LdmVolumeRecord* b, LdmVolumeRecord* onlyA,
                                  LdmVolumeRecord* onlyB) {
    if (!onlyA && !onlyB) return false;
    if (!a || !b) return false;
    // A record without an extent pointer counts as empty, whatever its count says.
    const uint32_t countA = a->extents ? a->extentCount : 0;
    const uint32_t countB = b->extents ? b->extentCount : 0;
    std::vector<bool> markA(countA, false), markB(countB, false);
    for (uint32_t i = 0; i < countA; ++i) {
        for (uint32_t j = 0; j < countB; ++j) {
            if (SameExtent(ExtentArray(*a) + i * ldm::kExtentSize, ExtentArray(*b) + j * ldm::kExtentSize)) {
                markA[i] = true;
                markB[j] = true;
                // Each extent of `a` marks at most one equal extent of `b`, so a repeat within `b`
                // stays unmarked and lands in onlyB.
                break;
            }
        }
    }
    auto unmarked = [](const std::vector<bool>& marks) {
        std::vector<uint32_t> keep;
        for (uint32_t i = 0; i < marks.size(); ++i)
            if (!marks[i]) keep.push_back(i);
        return keep;
    };
    if (onlyA) CopyWithExtents(*a, unmarked(markA), *onlyA);
    if (onlyB) CopyWithExtents(*b, unmarked(markB), *onlyB);
    // A record without extents has no first extent to report on.
    return countB > 0 && !markB[0];
}

// Removes the partitions that start where one of the record's extents starts. Only disk number and
// start sector are compared, not the length.
void CUIPublic::RemoveVolumeExtents(IManager* model, const LdmVolumeRecord* record) {
    if (!model || !record || !record->extents) return;
    ForEachDisk(model, [&](IManagerItem* disk) {
        IDiskEntry* diskEntry = As<IDiskEntry>(disk);
        IPartitionManager* partitions = As<IPartitionManager>(disk);
        if (!diskEntry || !partitions) return true;
        const uint32_t number = static_cast<uint32_t>(diskEntry->GetDiskNumber());
        IStorageDevice* storage = As<IStorageDevice>(disk);
        int64_t sectorSize = storage ? storage->GetSectorSize() : 0;
        // Keeps the division below defined when the disk gives no sector size; offsets are then
        // compared as they are.
        if (sectorSize == 0) sectorSize = 1;
        // Each removal restarts the walk; a removal the model refuses ends it, so the walk
        // always ends.
        bool restart = true;
        while (restart) {
            restart = false;
            ForEachPartition(disk, [&](IManagerItem* p) {
                for (uint32_t i = 0; i < record->extentCount; ++i) {
                    ExtentView extent = ExtentAt(*record, i);
                    if (extent.diskNumber != number) continue;
                    IPartitionEntry* entry = As<IPartitionEntry>(p);
                    // Unallocated space can start at the same sector but is nothing to remove, so
                    // the walk goes on to the next partition.
                    if (!entry || entry->GetPartitionType() == 0) break;
                    if (extent.byteOffset / sectorSize == entry->GetStartSector()) {
                        // Returning false leaves the partition walk at once, because the removal
                        // changes the list being walked. The outer loop starts a new walk only if
                        // the removal succeeded.
                        restart = partitions->RemovePartition(p);
                        return false;
                    }
                }
                return true;
            });
        }
        return true;
    });
}

// Adds one partition per extent, using `description` for whatever the record does not supply.
// Returns the partition made for extent number `index`, or the last one created if that extent
// gave none; null means nothing was created.
IManagerItem* CUIPublic::CreateVolumeExtents(IManager* model, const LdmVolumeRecord* record,
                                             const DevicePartitionDescription& description, int index) {
    if (!model || !record || !record->extents || record->extentCount == 0) return nullptr;
    IManagerItem* last = nullptr;
    IManagerItem* matched = nullptr;
    ForEachDisk(model, [&](IManagerItem* disk) {
        IDiskEntry* diskEntry = As<IDiskEntry>(disk);
        IPartitionManager* partitions = As<IPartitionManager>(disk);
        if (!diskEntry || !partitions) return true;
        for (uint32_t i = 0; i < record->extentCount; ++i) {
            ExtentView extent = ExtentAt(*record, i);
            if (extent.diskNumber != static_cast<uint32_t>(diskEntry->GetDiskNumber())) continue;
            // A fresh copy for each extent, so values set for one partition do not carry over to
            // the next.
            DevicePartitionDescription d = description;
            const int64_t s = d.bytesPerSector ? d.bytesPerSector : 1;
            d.startSector = extent.byteOffset / s;
            // The end sector is inclusive: offset 1048576 and length 1048576 with 512-byte sectors
            // give 2048 to 4095.
            d.endSector = (extent.byteOffset + extent.byteLength) / s - 1;
            d.fileSystem = static_cast<int32_t>(record->fileSystem);
            d.sectorsPerCluster = static_cast<int32_t>(record->sectorsPerCluster);
            d.driveLetter = static_cast<uint8_t>(record->driveLetter);
            std::memset(d.label, 0, sizeof(d.label));
            // Bounded by the field size because a label that fills it has no terminating zero.
            size_t labelLength = strnlen(record->label, sizeof(record->label));
            std::memcpy(d.label, record->label, labelLength);
            std::memcpy(d.volumeId, record->volumeId, 16);
            d.ldmFlag = (record->flags & (ldm::kFlagLdm | ldm::kFlagLdm2)) ? 1 : 0;
            d.ldmValue = static_cast<int64_t>(record->undoValue);
            d.ldmType = static_cast<int32_t>(record->volumeType);
            const int64_t used = static_cast<int64_t>(record->usedBytes) / s;
            IManagerItem* created = partitions->AddPartition(&d, 0);
            // A refused extent is skipped and the others are still created, so a non-null result
            // does not prove that the whole volume was laid out.
            if (!created) continue;
            if (auto* ext = As<IFileSystemPartitionExtendInfoEditor>(created)) ext->SetUsedSectors(used);
            last = created;
            // With -1 each new partition replaces the match, leaving the last one in disk order,
            // which may differ from extent order.
            if (index == -1 || static_cast<int>(i) == index) matched = created;
        }
        return true;
    });
    return matched ? matched : last;
}

// Changes a volume from the old record's layout to the new one: partitions still found are
// updated, extents only in the old record are removed, and those only in the new one are created.
// The result is the new layout's first partition found, or null. Null can also come after the
// model was changed.
IManagerItem* CUIPublic::ReplaceDynamicVolumeLayout(IManager* model, const LdmVolumeRecord* oldRecord,
                                                    const LdmVolumeRecord* newRecord, IManagerItem* item) {
    if (!model || !oldRecord || !newRecord) return nullptr;
    bool wasBoot = false, wasSystem = false;
    // Read first, because `item` may be among the partitions removed below. The flags are set
    // again on the partition that is returned.
    if (IPartitionBootInfo* info = As<IPartitionBootInfo>(item)) {
        wasBoot = info->IsBoot();
        wasSystem = info->IsSystem();
    }
    DevicePartitionDescription description;
    ResetPartitionRecord(description);
    bool any = false;
    const uint32_t oldCount = oldRecord->extents ? oldRecord->extentCount : 0;
    for (uint32_t i = 0; i < oldCount; ++i) {
        ExtentView extent = ExtentAt(*oldRecord, i);
        IManagerItem* p = FindPartitionByLocation(model, static_cast<int>(extent.diskNumber), extent.byteOffset,
                                                  extent.byteLength, false);
        if (!p) continue;
        // The first old partition found serves as the template for all new ones. It must be
        // captured now, before the removal, and takes the file system and cluster size from the
        // new record.
        if (!any) {
            FillPartitionRecord(description, p);
            description.fileSystem = static_cast<int32_t>(newRecord->fileSystem);
            description.sectorsPerCluster = static_cast<int32_t>(newRecord->sectorsPerCluster);
            any = true;
        }
        if (auto* ext = As<IFileSystemPartitionExtendInfoEditor>(p)) {
            ext->SetSkipCheck(true);
            // Cluster size and file system type are rewritten on existing partitions only if the
            // old file system was FAT.
            if (IsFatFileSystem(static_cast<int>(oldRecord->fileSystem)))
                ext->SetSectorsPerCluster(static_cast<int>(newRecord->sectorsPerCluster));
        }
        if (IsFatFileSystem(static_cast<int>(oldRecord->fileSystem)))
            if (auto* fs = As<IFileSystemPartitionEditor>(p))
                fs->SetFileSystemType(static_cast<int>(newRecord->fileSystem));
    }
    // None of the old extents exists in this model, so there is no template; nothing has been
    // changed yet.
    if (!any) return nullptr;
    LdmVolumeRecord onlyOld, onlyNew;
    onlyOld.Clear();
    onlyNew.Clear();
    // Working on the difference leaves partitions common to both layouts in place, so their items
    // survive.
    DiffVolumeExtents(oldRecord, newRecord, &onlyOld, &onlyNew);
    // Removal precedes creation because a new extent may cover space that an old one still
    // occupies, as when an extent only changes its length.
    RemoveVolumeExtents(model, &onlyOld);
    CreateVolumeExtents(model, &onlyNew, description, 0);
    FreeVolumeRecordExtents(&onlyOld);
    FreeVolumeRecordExtents(&onlyNew);

    IManagerItem* answer = nullptr;
    const uint32_t newCount = newRecord->extents ? newRecord->extentCount : 0;
    // Later extents are tried too, since the first one may lie on a disk this model lacks or may
    // have been refused.
    for (uint32_t i = 0; i < newCount && !answer; ++i) {
        ExtentView extent = ExtentAt(*newRecord, i);
        answer = FindPartitionByLocation(model, static_cast<int>(extent.diskNumber), extent.byteOffset,
                                         extent.byteLength, false);
    }
    if (answer) {
        model->SetSelectedItem(answer);
        if (IPartitionBootInfo* info = As<IPartitionBootInfo>(answer)) {
            info->SetBoot(wasBoot);
            info->SetSystem(wasSystem);
        }
    }
    return answer;
}
