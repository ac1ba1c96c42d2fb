// CEmptyDiskGuide: empty candidate disks for the running system and the best fit among them.
#include "EmptyDiskGuide.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include <LogWriter.h>
#include <QCoreApplication>
#include <QStringList>
#include <platform/DiskTable.h>
#include <platform/WinFile.h>

#include "BootArcAccess.h"
#include "CBPIniParser.h"
#include "COperationManager.h"
#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "HubFunctions.h"

using namespace hubdisks;

namespace {

// Gathers disks that hold nothing of value and picks one as a target for the running system.
// GetEmptyDisk drives it: CollectEmptyDisks walks the device model once, asks WhyNotNew about each
// disk and notes the system and boot partitions on the way, then CanHoldSystem and CanHoldDisk
// measure the candidates in list order. WhyNotNew relies on IsVolumeEmpty, which lists a volume's
// root through the path from GetPartitionDevicePath. What cannot be read counts as not empty. The
// solid-state query is shared by the whole process, while the marks live in the configuration
// under its lock.
constexpr int64_t kReserveBytes = 0x2800000;     // 40 MiB for a system reserve
// 2^41 bytes, or 2 TiB: 2^32 sectors of 512 bytes.
constexpr int64_t kMbrCapacity = 0x20000000000;  // what an MBR disk can address

// A disk without an entry or a record in the table counts as not solid-state, which only places it
// later in the candidate list.
bool DiskTableSsd(IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    platform::DiskRecord record;
    return entry && platform::FindDisk(entry->GetDiskNumber(), &record) && record.ssd;
}

// Atomic, since SetSsdQuery may swap the function while another thread is collecting disks.
std::atomic<CEmptyDiskGuide::SsdQuery> g_ssdQuery{&DiskTableSsd};

// Capacity of a target in bytes, an MBR target counted up to what its table can address.
int64_t TargetCapacity(IManagerItem* target) {
    int64_t capacity = CUIPublic::GetDiskSizeBytes(target);
    // A 3 TiB MBR disk counts as 2 TiB here, while a 3 TiB disk of another style keeps its full
    // size.
    if (CUIPublic::IsMbrDisk(target)) capacity = std::min(capacity, kMbrCapacity);
    return capacity;
}

// Bytes to add to what the target must hold: none if it already has a system reserve, 40 MiB
// otherwise, also when the target has no disk entry to ask.
int64_t ReserveBytes(IManagerItem* target) {
    IDiskEntry* entry = As<IDiskEntry>(target);
    return (entry && entry->HasSystemReserve()) ? 0 : kReserveBytes;
}

bool IsIgnoredName(const char* name) {
    static const char* const kIgnored[] = {".", "..", "System Volume Information", "$RECYCLE.BIN"};
    for (const char* ignored : kIgnored)
        if (strcasecmp(name, ignored) == 0) return true;
    return false;
}

// Every entry of the disk holds nothing of value (CEmptyDiskGuide::IsVolumeEmpty).
bool AllVolumesEmpty(IManagerItem* disk) {
    CEmptyDiskGuide guide;
    bool empty = true;
    ForEachPartition(disk, [&](IManagerItem* p) {
        // Returning the result ends the walk at the first partition with content, so a later empty
        // one cannot overwrite the false. A disk without partitions keeps the initial true.
        empty = guide.IsVolumeEmpty(p);
        return empty;
    });
    return empty;
}

// A disk the queued operations empty (a Delete All, say) still holds its data until they are
// applied: it is new and empty only when it is so on the disk as well.
bool EmptyOnTheDisk(IManager* model, IManagerItem* disk) {
    auto* manager = static_cast<COperationManager*>(CUIPublic::GetOperationManager());
    IManager* onDisk = manager ? manager->GetBaseModel() : nullptr;
    // With no separate base model there is nothing more to compare, as WhyNotNew has already
    // checked the partitions of the current one.
    if (!onDisk || onDisk == model) return true;
    IManagerItem* twin = onDisk->FindItem(model, disk);
    // A disk the base model does not know has no earlier content to protect and passes.
    return !twin || AllVolumesEmpty(twin);
}

}  // namespace

// A null query restores the default, so the stored pointer is never null and CollectEmptyDisks can
// call it unchecked.
void CEmptyDiskGuide::SetSsdQuery(SsdQuery query) { g_ssdQuery = query ? query : &DiskTableSsd; }

bool CEmptyDiskGuide::HasEmptyDisk(std::vector<IManagerItem*>& disks) {
    IManagerItem* system = nullptr;
    IManagerItem* boot = nullptr;
    // The two locals are thrown away, but must be passed: CollectEmptyDisks refuses null outputs
    // and would return false with an empty list.
    return CollectEmptyDisks(disks, &system, &boot);
}

// Fills disks with the candidates, solid-state ones first and each group in model order. The
// partition outputs are written only on success, and even then either can be null if no partition
// reported that role, so callers must check them.
bool CEmptyDiskGuide::CollectEmptyDisks(std::vector<IManagerItem*>& disks, IManagerItem** systemPartition,
                                        IManagerItem** bootPartition) {
    disks.clear();
    IManager* model = CUIPublic::GetDeviceManager();
    if (!systemPartition || !bootPartition || !model) return false;
    std::vector<IManagerItem*> solidState;
    IManagerItem* system = nullptr;
    IManagerItem* boot = nullptr;
    ForEachDisk(model, [&](IManagerItem* disk) {
        if (!As<IPartitionManager>(disk)) return true;
        const bool candidate = WhyNotNew(disk).isEmpty();
        // Walked for rejected disks too: the running system's own disk is normally no candidate,
        // yet its system and boot partitions are needed for the size checks.
        ForEachPartition(disk, [&](IManagerItem* p) {
            if (!(system && boot)) {
                if (IPartitionBootInfo* info = As<IPartitionBootInfo>(p)) {
                    if (info->IsBoot()) boot = p;
                    if (info->IsSystem()) system = p;
                }
            }
            return true;
        });
        if (candidate) (g_ssdQuery.load()(disk) ? solidState : disks).push_back(disk);
        return true;
    });
    disks.insert(disks.begin(), solidState.begin(), solidState.end());
    if (disks.empty()) return false;
    *systemPartition = system;
    *bootPartition = boot;
    return true;
}

// The tests run in a fixed order and the first that applies gives the text, so a read-only dynamic
// disk reports "it is read-only". CollectEmptyDisks takes an empty result as acceptance, so each
// new rule must return a non-empty text.
QString CEmptyDiskGuide::WhyNotNew(IManagerItem* disk) {
    auto tr = [](const char* text) { return QCoreApplication::translate("CEmptyDiskGuide", text); };
    IManager* model = CUIPublic::GetDeviceManager();
    if (!disk || !model || !As<IPartitionManager>(disk)) return tr("its partitions cannot be read");
    if (IDiskEntry* entry = As<IDiskEntry>(disk)) {
        if (!entry->IsOnline()) return tr("it is offline");
        if (entry->IsReadOnly()) return tr("it is read-only");
        if (entry->IsUnsupported()) return tr("it is not supported");
    }
    if (IsDynamic(disk)) return tr("it is a dynamic disk");
    if (CUIPublic::IsDiskUnsupportedForSystem(disk))
        return tr("its sector size or partition style cannot hold Windows");
    if (CUIPublic::IsDiskInBootMenu(disk)) return tr("a Windows on it is listed in the boot menu");
    if (IsQuickPartitionMarked(disk)) return tr("it was already shown in this guide");
    bool empty = true;
    ForEachPartition(disk, [&](IManagerItem* p) {
        empty = IsVolumeEmpty(p);
        return empty;
    });
    if (!empty) return tr("a partition on it holds files, or its files cannot be listed");
    if (!EmptyOnTheDisk(model, disk)) return tr("it holds data until the queued operations are applied");
    return QString();
}

// Tests the state of the disk alone; unlike WhyNotNew, it looks at neither the marks nor the
// content of the partitions.
bool CEmptyDiskGuide::IsCandidateDisk(IManagerItem* disk) {
    if (!disk) return false;
    if (IDiskEntry* entry = As<IDiskEntry>(disk))
        if (!entry->IsOnline() || entry->IsReadOnly() || entry->IsUnsupported()) return false;
    return !IsDynamic(disk) && !CUIPublic::IsDiskUnsupportedForSystem(disk) && !CUIPublic::IsDiskInBootMenu(disk);
}

bool CEmptyDiskGuide::IsQuickPartitionMarked(IManagerItem* disk) {
    const QString id = QString::fromStdString(DiskIdText(disk));
    CBPIniParser* config = CUIPublic::GetConfigIni();
    // Splitting an empty list yields one empty entry, so an empty id would match a list in which
    // nothing is marked.
    if (id.isEmpty() || !config) return false;
    QStringList entries;
    {
        // Held over the read and the rewrite, so that a mark added by MarkDisk in between is not
        // lost.
        std::lock_guard<std::recursive_mutex> guard(CUIPublic::ConfigLock());
        entries = config->GetString("markedDisk", "QuickPartition").split('|');
        if (entries.contains(id)) return true;
        // A mark an earlier version gave a disk without a table named its number and size: it
        // stands for the file found there now, and from then on names that file only.
        const QString old = QString::fromStdString(OldDiskIdText(disk));
        if (!old.isEmpty() && entries.contains(old)) {
            // With the list "a|old", the stored text becomes "a|id"; other entries keep their
            // place.
            for (QString& entry : entries)
                if (entry == old) entry = id;
            config->SetString("markedDisk", entries.join('|'), "QuickPartition");
            return true;
        }
        // Disks taken over by a queued repartition count as marked as well, so they are not
        // offered a second time.
        entries += config->GetString("pendingMarkedDisk", "QuickPartition").split('|');
    }
    return entries.contains(id);
}

bool CEmptyDiskGuide::IsVolumeEmpty(IManagerItem* partition) {
    if (!partition) return false;
    if (IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition))
        if (gpt->GetGptKind() == devmodel::kGptReserved) return true;
    if (TypeByteOf(partition) <= 0) return true;
    IFileSystemPartition* fs = As<IFileSystemPartition>(partition);
    const int code = fs ? fs->GetFileSystemType() : 0;
    if (code != 2 && code != 3 && code != 4) return false;

    char16_t device[128] = {};
    GetPartitionDevicePath(partition, device);
    // GetPartitionDevicePath leaves the zeroed buffer alone when it cannot build a path; such a
    // volume counts as not empty.
    if (!device[0]) return false;
    // GLOBALROOT lets a Win32 call reach a native device path, giving for example
    // \\?\GLOBALROOT\Device\Harddisk0\Partition2\* for the root of a volume.
    std::u16string pattern = u"\\\\?\\GLOBALROOT";
    pattern += device;
    pattern += u"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // A volume whose root cannot be listed is not known to be empty: its files may be
    // out of reach, not absent, so it is never offered as a disk to overwrite.
    if (find == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    do {
        std::string name;
        // A non-ASCII character becomes '?', which no ignored name contains, so such a file still
        // counts as content.
        for (const char16_t* c = data.cFileName; *c && name.size() < MAX_PATH; ++c)
            name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        if (!IsIgnoredName(name.c_str())) {
            empty = false;
            break;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return empty;
}

// Writes the buffer only when both numbers are known; the caller must clear it first to recognise
// failure.
void CEmptyDiskGuide::GetPartitionDevicePath(IManagerItem* partition, char16_t buffer[128]) {
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    IDiskEntry* entry = As<IDiskEntry>(disk);
    if (!entry) return;
    const char* name = entry->GetDeviceName();
    const int diskNumber = name ? GetPhysicalDriveNumber(name) : -1;
    // The partition number as the disk's layout gives it; the count of allocated entries
    // before the partition only when the layout cannot be read.
    int partitionNumber = -1;
    void* layout = nullptr;
    if (IDiskDriveLayoutReadWriter* reader = As<IDiskDriveLayoutReadWriter>(disk)) {
        if (reader->ReadDriveLayout(&layout) && layout) {
            partitionNumber = FindLayoutPartitionNumber(As<IPartitionEntry>(partition), layout, SectorSizeOf(disk));
            IDiskDriveLayoutReadWriter::ReleaseDriveLayout(layout);
        }
    }
    if (partitionNumber < 0 && !layout) partitionNumber = 1 + CUIPublic::GetPartitionIndex(partition, true);
    if (diskNumber < 0 || partitionNumber < 0) return;
    char text[128];
    std::snprintf(text, sizeof(text), "\\Device\\Harddisk%d\\Partition%d", diskNumber, partitionNumber);
    size_t i = 0;
    for (; text[i] && i < 127; ++i) buffer[i] = static_cast<char16_t>(text[i]);
    buffer[i] = 0;
}

// Sectors a copy of the partition needs: all of them where the file system demands a full copy,
// otherwise the used ones plus 2 percent, so 1000 used give 1020. The division is integral, so
// below 50 used nothing is added.
int64_t CEmptyDiskGuide::GetRequiredSectors(IManagerItem* partition) {
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    IFileSystemPartition* fs = As<IFileSystemPartition>(partition);
    IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition);
    if (!entry || !fs || !ext) return 0;
    if (CUIPublic::MustCopyAllSectors(fs->GetFileSystemType(), fs->IsUnrecognized())) return entry->GetSectorCount();
    const int64_t used = ext->GetUsedSectors();
    return used + used / 50;
}

bool CEmptyDiskGuide::CanHoldSystem(IManagerItem* systemPartition, IManagerItem* bootPartition, IManagerItem* target) {
    if (!systemPartition || !bootPartition || !target || !As<IDiskEntry>(target)) return false;
    // Counted in bytes: each partition's sectors in its own disk's sector size, the
    // reserve as the bytes it is.
    int64_t needed = GetRequiredSectors(systemPartition) * SectorSizeOf(systemPartition) + ReserveBytes(target);
    // One partition can be both system and boot, and is then counted once. With 100,000 used
    // sectors of 512 bytes it needs 102,000 * 512 + 41,943,040 = 94,167,040 bytes.
    if (bootPartition != systemPartition) needed += GetRequiredSectors(bootPartition) * SectorSizeOf(bootPartition);
    return TargetCapacity(target) >= needed;
}

bool CEmptyDiskGuide::CanHoldDisk(IManagerItem* systemDisk, IManagerItem* target) {
    if (!systemDisk || !target || !As<IDiskEntry>(target) || !As<IPartitionManager>(systemDisk)) return false;
    int64_t sectors = 0;
    ForEachPartition(systemDisk, [&](IManagerItem* p) {
        // Unallocated and reserved entries have no content to move and add nothing.
        if (TypeByteOf(p) > 0) sectors += GetRequiredSectors(p);
        return true;
    });
    const int64_t needed = sectors * SectorSizeOf(systemDisk) + ReserveBytes(target);
    return TargetCapacity(target) >= needed;
}

IManagerItem* CEmptyDiskGuide::GetEmptyDisk(unsigned& state, uint8_t flags[3], IManagerItem* preferred) {
    flags[0] = flags[1] = flags[2] = 0;
    state = kNoCandidate;
    IManagerItem* result = nullptr;
    std::vector<IManagerItem*> disks;
    IManagerItem* system = nullptr;
    IManagerItem* boot = nullptr;
    if (CollectEmptyDisks(disks, &system, &boot) && !disks.empty()) {
        // Replaces the list only after collection succeeded; system and boot still come from the
        // walk over all disks.
        if (preferred) disks.assign(1, preferred);
        flags[2] = 1;
        state = kNoFit;
        // Stays the answer, with kNoFit, if no disk in the list is large enough.
        result = disks.front();
        if (system && boot && !IsDynamic(system) && !IsDynamic(boot)) {
            // Null when the two partitions lie on different disks; CanHoldDisk then returns false
            // and flags[1] stays 0.
            IManagerItem* systemDisk = (system->GetParent() == boot->GetParent()) ? system->GetParent() : nullptr;
            for (IManagerItem* disk : disks) {
                if (!CanHoldSystem(system, boot, disk)) continue;
                flags[0] = 1;
                result = disk;
                state = kHoldsSystem;
                if (CanHoldDisk(systemDisk, disk)) {
                    flags[1] = 1;
                    // The content may fit on a smaller disk: with 100 GB used on a 500 GB system
                    // disk, a 250 GB target sets flags[1] but keeps kHoldsSystem.
                    if (CUIPublic::GetDiskSizeBytes(disk) >= CUIPublic::GetDiskSizeBytes(systemDisk))
                        state = kHoldsDisk;
                }
                // The first fit wins, so the solid-state-first order decides, not the size.
                break;
            }
        }
    }
    IDiskEntry* entry = As<IDiskEntry>(result);
    CLogWriter::Log("CEmptyDiskGuide::GetEmptyDisk %d (%d, [%d, %d, %d])", entry ? entry->GetDiskNumber() : -1,
                    static_cast<int>(state), flags[0], flags[1], flags[2]);
    return result;
}
