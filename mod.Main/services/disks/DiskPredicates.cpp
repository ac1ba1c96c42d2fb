// The hub's questions about disks and partitions of the device model: style, size, boot
// and system flags, finding items, partition position and kind.
#include <cstring>

#include <QCoreApplication>

#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "EmptyDiskGuide.h"

using namespace hubdisks;

namespace {

bool HasBootFlag(IManagerItem* item) {  // IsBoot: the running Windows
    IPartitionBootInfo* info = As<IPartitionBootInfo>(item);
    return info && info->IsBoot();
}
bool HasSystemFlag(IManagerItem* item) {  // IsSystem: the boot manager
    IPartitionBootInfo* info = As<IPartitionBootInfo>(item);
    return info && info->IsSystem();
}

// The first partition of the item's disk that answers IPartitionBootInfo and satisfies test.
template <class Test>
IManagerItem* FirstFlagged(IManagerItem* item, Test test) {
    // Stays null when the disk has no partition items or none passes; the walk stops at the first
    // match in disk order.
    IManagerItem* found = nullptr;
    ForEachPartition(DiskOf(item), [&](IManagerItem* p) {
        if (!As<IPartitionBootInfo>(p) || !test(p)) return true;
        found = p;
        return false;
    });
    return found;
}

}  // namespace

// ---- disk style, size and kind ----

bool CUIPublic::IsGptDisk(IManagerItem* item) {
    // Tests a single bit, so dynamic GPT disks pass too. IsMbrDisk below compares the whole value
    // and thus turns down dynamic MBR disks. For other styles both answer false, so neither is the
    // opposite of the other.
    return item && As<IDiskDeviceType>(DiskOf(item)) && (DiskTypeOf(item) & devmodel::kDiskGpt) != 0;
}

bool CUIPublic::IsMbrDisk(IManagerItem* item) {
    return item && As<IDiskDeviceType>(DiskOf(item)) && DiskTypeOf(item) == devmodel::kDiskMbr;
}

QString CUIPublic::GetDiskStyleName(IManagerItem* disk, bool showDynamic) {
    // Asks the item itself rather than its disk, so callers should pass the disk.
    IDiskDeviceType* type = As<IDiskDeviceType>(disk);
    if (!type) return QCoreApplication::translate("CUIPublic", "Unknown");
    switch (type->GetDiskType()) {
    case 2:
        return QCoreApplication::translate("CUIPublic", "GPT");
    case 3:
        return showDynamic ? QCoreApplication::translate("CUIPublic", "Dynamic GPT")
                           : QCoreApplication::translate("CUIPublic", "GPT");
    case 4:
        return QCoreApplication::translate("CUIPublic", "MBR");
    case 5:
        return showDynamic ? QCoreApplication::translate("CUIPublic", "Dynamic MBR")
                           : QCoreApplication::translate("CUIPublic", "MBR");
    case 8:
        return QCoreApplication::translate("CUIPublic", "Supper Floppy");
    default:
        return QCoreApplication::translate("CUIPublic", "Unknown");
    }
}

int64_t CUIPublic::GetDiskSizeBytes(IManagerItem* disk) {
    // An item with a parent is a partition and gets 0; GetPartitionSizeBytes makes the reverse
    // check.
    if (!disk || disk->GetParent()) return 0;
    IDiskEntry* entry = As<IDiskEntry>(disk);
    // The sector size is widened so that the product is formed in 64 bits: 500118192 sectors of
    // 512 bytes are 256060514304 bytes, far beyond 32 bits.
    return entry ? entry->GetTotalSectors() * static_cast<int64_t>(SectorSizeOf(disk)) : 0;
}

int64_t CUIPublic::GetPartitionSizeBytes(IManagerItem* partition) {
    if (!partition || !partition->GetParent()) return 0;
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    return entry ? entry->GetSectorCount() * static_cast<int64_t>(SectorSizeOf(partition)) : 0;
}

bool CUIPublic::IsStorageSpaceDisk(IManagerItem* item) {
    if (!item) return false;
    // A partition is replaced by its disk, so both kinds of item can be passed.
    if (As<IPartitionEntry>(item)) item = item->GetParent();
    IDiskEntry* entry = As<IDiskEntry>(item);
    return entry && entry->GetDiskKind() == 4;
}

bool CUIPublic::IsSystemOnVirtualDisk(IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    if (!entry || !entry->IsVirtualDisk()) return false;
    bool found = false;
    ForEachPartition(disk, [&](IManagerItem* p) {
        // Either flag is enough, and found doubles as the signal that ends the walk.
        found = IsBootOrSystemPartition(p);
        return !found;
    });
    return found;
}

bool CUIPublic::IsDiskUnsupportedForSystem(IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    if (!entry) return false;
    // Any one of three grounds is enough: sectors above 4096 bytes (exactly 4096 is accepted), the
    // disk's own unsupported mark, or GPT style on a Windows that cannot handle it.
    return SectorSizeOf(disk) > 4096 || entry->IsUnsupported() || (IsGptDisk(disk) && !OsSupportsGptDisks());
}

// ---- boot and system partitions ----

void CUIPublic::GetBootSystemFlags(IManagerItem* partition, bool& bootFlag, bool& systemFlag) {
    IPartitionBootInfo* info = As<IPartitionBootInfo>(partition);
    if (!info) return;
    if (info->IsBoot()) bootFlag = true;
    if (info->IsSystem()) systemFlag = true;
}

bool CUIPublic::IsBootOrSystemPartition(IManagerItem* partition) {
    return HasBootFlag(partition) || HasSystemFlag(partition);
}

bool CUIPublic::IsSystemPartitionOnBasicGpt(IManagerItem* partition) {
    // Style 2 is basic GPT alone; dynamic GPT is 3 and fails. The flag tested is IsBoot, the
    // running Windows, so a partition holding only the boot manager does not pass.
    return partition && partition->GetParent() && DiskTypeOf(partition->GetParent()) == 2 && HasBootFlag(partition);
}

// freeBytes is written only for a partition that has IsBoot without IsSystem and also gives its
// size and used sectors. In all other cases it keeps its value, so the caller must initialize it.
bool CUIPublic::DiskHasBootOrSystemPartition(IManagerItem* item, int64_t* freeBytes) {
    IManagerItem* disk = DiskOf(item);
    if (!As<IPartitionManager>(disk)) return false;
    bool answer = false, bootSeen = false, systemSeen = false;
    const int64_t sectorSize = SectorSizeOf(disk);
    ForEachPartition(disk, [&](IManagerItem* p) {
        IPartitionBootInfo* info = As<IPartitionBootInfo>(p);
        if (!info) return true;
        if (info->IsSystem()) {
            answer = true;
            // The local names follow the Windows terms used in this class: the partition with
            // IsSystem holds the boot manager and is the "boot" one, and the one with IsBoot is
            // the "system" one.
            bootSeen = true;
        } else if (info->IsBoot()) {
            answer = true;
            systemSeen = true;
            IPartitionEntry* entry = As<IPartitionEntry>(p);
            IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(p);
            if (freeBytes && entry && ext) *freeBytes = (entry->GetSectorCount() - ext->GetUsedSectors()) * sectorSize;
        }
        // Goes on after the first hit, because the Windows partition that supplies freeBytes may
        // come after the boot manager's.
        return !(bootSeen && systemSeen);
    });
    return answer;
}

bool CUIPublic::DiskHasBootWithoutSystemPartition(IManagerItem* item) {
    bool system = false, boot = false;
    ForEachPartition(DiskOf(item), [&](IManagerItem* p) {
        IPartitionBootInfo* info = As<IPartitionBootInfo>(p);
        if (!info) return true;
        if (info->IsBoot()) {
            boot = true;
            // One IsBoot partition settles the answer as false, whatever was seen before it, so
            // the rest need not be read.
            return false;
        }
        if (info->IsSystem()) system = true;
        return true;
    });
    // True when the boot manager is on this disk but the running Windows is not.
    return system && !boot;
}

bool CUIPublic::DiskHasBootAndSystemPartitions(IManagerItem* item) {
    // Two separate walks, so a single partition carrying both flags satisfies both halves.
    return FirstFlagged(item, HasBootFlag) && FirstFlagged(item, HasSystemFlag);
}

// "Boot" in this name means the boot manager, which the model marks with IsSystem;
// DiskHasSystemPartition looks for IsBoot, the running Windows. The two Find...OnDisk methods
// follow the same crossing, so keep it when adding callers.
bool CUIPublic::DiskHasBootPartition(IManagerItem* item) { return FirstFlagged(item, HasSystemFlag) != nullptr; }

bool CUIPublic::DiskHasSystemPartition(IManagerItem* item) { return FirstFlagged(item, HasBootFlag) != nullptr; }

bool CUIPublic::DiskHasNoBootOrSystemPartition(IManagerItem* item) {
    IManagerItem* disk = DiskOf(item);
    // Without IPartitionManager nothing is known about the disk, so the answer is false here and
    // in DiskHasBootOrSystemPartition alike. The two are opposites only for disks that can list
    // their partitions.
    if (!As<IPartitionManager>(disk)) return false;
    return !FirstFlagged(disk, [](IManagerItem* p) { return HasBootFlag(p) || HasSystemFlag(p); });
}

IManagerItem* CUIPublic::FindSystemPartitionOnDisk(IManagerItem* item) { return FirstFlagged(item, HasBootFlag); }

IManagerItem* CUIPublic::FindBootPartitionOnDisk(IManagerItem* item) { return FirstFlagged(item, HasSystemFlag); }

// Returns the first match in model order and leaves later disks unread; null when there is no
// current model.
IManagerItem* CUIPublic::FindBootPartition() {
    IManagerItem* found = nullptr;
    ForEachDisk(CurrentModel(), [&](IManagerItem* disk) {
        found = FindBootPartitionOnDisk(disk);
        return found == nullptr;
    });
    return found;
}

// wantBoot selects the boot manager's partition (IsSystem), false the running Windows (IsBoot).
// Only items that answer IVolumeEntryInfo are considered.
IManagerItem* CUIPublic::FindBootOrSystemVolume(bool wantBoot) {
    IManagerItem* found = nullptr;
    ForEachDisk(CurrentModel(), [&](IManagerItem* disk) {
        bool walked = ForEachPartition(disk, [&](IManagerItem* p) {
            if (!As<IVolumeEntryInfo>(p)) return true;
            if (wantBoot ? HasSystemFlag(p) : HasBootFlag(p)) found = p;
            return found == nullptr;
        });
        // A disk without IPartitionManager makes walked false, which ends the search over the
        // disks as well.
        return walked && found == nullptr;
    });
    return found;
}

bool CUIPublic::IsGptSystemCritical(IManagerItem* partition) {
    if (!partition || !partition->GetParent()) return false;
    // Basic GPT (2) protects the EFI system partition by its kind, whether or not it is flagged,
    // and the running Windows. Dynamic GPT (3) goes by the two flags alone. MBR styles are never
    // critical here.
    switch (DiskTypeOf(partition->GetParent())) {
    case 2: {
        IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition);
        return (gpt && gpt->GetGptKind() == devmodel::kGptEfiSystem) || HasBootFlag(partition);
    }
    case 3:
        return IsBootOrSystemPartition(partition);
    default:
        return false;
    }
}

bool CUIPublic::IsGptConversionOfBootDiskQueued() {
    IOperationManager* manager = GetOperationManager();
    if (!manager) return false;
    CMomPtr<IIterator> it(manager->CreateOperationIterator());
    if (!it) return false;
    while (IObject* object = it->Next()) {
        IPendingOperation* op = As<IPendingOperation>(object);
        // Looks at pending operations only. The target may be a disk or one of its partitions,
        // since the flag check goes to the item's disk itself.
        if (op && op->GetOperationCode() == kOpCodeToGpt && DiskHasBootOrSystemPartition(op->GetTargetItem()))
            return true;
    }
    return false;
}

// ---- finding items and counting ----

IManagerItem* CUIPublic::FindPartitionByLocation(IManager* model, int diskNumber, int64_t byteOffset,
                                                 int64_t byteLength, bool matchLength) {
    IManagerItem* disk = nullptr;
    ForEachDisk(model, [&](IManagerItem* d) {
        IDiskEntry* entry = As<IDiskEntry>(d);
        if (!entry || entry->GetDiskNumber() != diskNumber) return true;
        disk = d;
        return false;
    });
    if (!disk || !As<IPartitionManager>(disk)) return nullptr;
    IManagerItem* found = nullptr;
    ForEachPartition(disk, [&](IManagerItem* p) {
        IPartitionEntry* entry = As<IPartitionEntry>(p);
        if (!entry) return true;
        IStorageDevice* storage = As<IStorageDevice>(p);
        int64_t sectorSize = storage ? storage->GetSectorSize() : 0;
        // Without a sector size the byte values are compared as sector numbers unchanged, and the
        // division cannot hit zero. With 512, offset 1048576 looks for start sector 2048; a
        // remainder is dropped.
        if (sectorSize == 0) sectorSize = 1;
        if (entry->GetStartSector() != byteOffset / sectorSize) return true;
        if (matchLength && entry->GetSectorCount() != byteLength / sectorSize) return false;  // ends with null
        found = p;
        return false;
    });
    return found;
}

IManagerItem* CUIPublic::FindDiskByNumber(int diskNumber, IManager* model) {
    // A negative number never matches, even if a disk in the model reports one.
    if (diskNumber < 0) return nullptr;
    IManagerItem* found = nullptr;
    ForEachDisk(model, [&](IManagerItem* d) {
        IDiskEntry* entry = As<IDiskEntry>(d);
        if (entry && entry->GetDiskNumber() == diskNumber) found = d;
        return found == nullptr;
    });
    return found;
}

IManagerItem* CUIPublic::FindDiskBySignature(uint32_t signature) {
    IManagerItem* found = nullptr;
    ForEachDisk(CurrentModel(), [&](IManagerItem* d) {
        IDiskEntry* entry = As<IDiskEntry>(d);
        // Signatures need not be unique, and the first disk in model order wins. A signature of 0
        // finds the first disk that reports 0.
        if (entry && entry->GetSignature() == signature) found = d;
        return found == nullptr;
    });
    return found;
}

int CUIPublic::GetDiskNumberByDeviceName(IManagerItem* item) {
    IDiskEntry* own = As<IDiskEntry>(DiskOf(item));
    // The 0 returned here can also be a real disk number, so callers cannot tell the two apart.
    if (!item || !own) return 0;
    const char* name = own->GetDeviceName();
    int walked = 0, answer = -1;
    ForEachDisk(item->GetManager(), [&](IManagerItem* d) {
        IDiskEntry* entry = As<IDiskEntry>(d);
        ++walked;
        const char* other = entry ? entry->GetDeviceName() : nullptr;
        if (name && other && std::strcmp(name, other) == 0) {
            answer = entry->GetDiskNumber();
            return false;
        }
        return true;
    });
    // With no match walked has counted all disks, so the result is one past the last number when
    // disks are numbered from 0 without gaps. With three disks the fallback is 3.
    return answer >= 0 ? answer : walked;
}

// Counts the items ahead of the partition, so the index starts at 0. For an unallocated stretch
// followed by A and B, B gets 1 with allocatedOnly and 2 without. Invalid input gives 0 too.
int CUIPublic::GetPartitionIndex(IManagerItem* partition, bool allocatedOnly) {
    if (!partition || !partition->GetManager() || !partition->GetParent()) return 0;
    IManagerItem* disk = partition->GetParent();
    IPartitionEntry* own = As<IPartitionEntry>(partition);
    if (!As<IPartitionManager>(disk) || !own) return 0;
    const int64_t start = own->GetStartSector(), count = own->GetSectorCount();
    int counter = 0;
    ForEachPartition(disk, [&](IManagerItem* p) {
        IPartitionEntry* entry = As<IPartitionEntry>(p);
        if (!entry) return false;
        // Matched by start and length, not by pointer, so an item from another copy of the model
        // can be looked up.
        if (entry->GetStartSector() == start && entry->GetSectorCount() == count) return false;
        if (!allocatedOnly || entry->GetPartitionType() != 0) ++counter;
        return true;
    });
    return counter;
}

bool CUIPublic::IsPrimaryTableFull(IManagerItem* item) {
    int primaries = 0;
    ForEachPartition(DiskOf(item), [&](IManagerItem* p) {
        IPartitionEntry* entry = As<IPartitionEntry>(p);
        // Type 0 marks free space, which takes up none of the four entries of an MBR table.
        if (entry && entry->GetPartitionType() != 0 && entry->IsPrimary()) ++primaries;
        return true;
    });
    return primaries == 4;
}

int CUIPublic::CountAllocatedPartitions(IManagerItem* item) {
    int count = 0;
    ForEachPartition(DiskOf(item), [&](IManagerItem* p) {
        // Greater than 0 leaves out both free space (0) and items without IPartitionEntry (-1).
        if (TypeByteOf(p) > 0) ++count;
        return true;
    });
    return count;
}

IManagerItem* CUIPublic::FindEmptyTargetDisk(unsigned& state, uint8_t flags[3], IManagerItem* preferred) {
    CEmptyDiskGuide guide;
    return guide.GetEmptyDisk(state, flags, preferred);
}

// ---- partition position and kind ----

bool CUIPublic::IsFirstLogicalPartition(IManagerItem* partition) {
    IPartitionEntry* own = As<IPartitionEntry>(partition);
    if (!own || own->IsPrimary() || !partition->GetParent()) return false;
    int position = 0;
    bool firstUnallocated = false, answer = false;
    ForEachPartition(partition->GetParent(), [&](IManagerItem* p) {
        if (position == 0) {
            firstUnallocated = TypeByteOf(p) == 0;
            if (p == partition) answer = true;
        } else if (position == 1) {
            if (p == partition && firstUnallocated) answer = true;
        }
        ++position;
        return position < 2;
    });
    return answer;
}

// A primary partition leads when no other primary comes before it; logical ones ahead are ignored.
// A logical partition leads only when it is the first allocated item and the disk has no primary
// partition at all.
bool CUIPublic::IsLeadingPartitionOfItsKind(IManagerItem* partition) {
    IPartitionEntry* own = As<IPartitionEntry>(partition);
    if (!own || !partition->GetParent()) return false;
    const int64_t start = own->GetStartSector(), count = own->GetSectorCount();
    const bool primary = own->IsPrimary();
    bool found = false;
    int answer = -1;  // -1 undecided
    ForEachPartition(partition->GetParent(), [&](IManagerItem* p) {
        IPartitionEntry* entry = As<IPartitionEntry>(p);
        if (!entry) return true;
        uint8_t type = entry->GetPartitionType();
        // Free space and the extended containers 0x05 and 0x0F hold no data of their own and do
        // not affect the order.
        if (type == 0 || type == 0x05 || type == 0x0F) return true;
        if (entry->GetStartSector() == start && entry->GetSectorCount() == count) {
            // A primary partition is decided here. For a logical one the walk goes on, because a
            // primary partition further along still turns the answer to false.
            found = true;
            if (primary) {
                answer = 1;
                return false;
            }
        }
        if (!primary && entry->IsPrimary()) {
            answer = 0;
            return false;
        }
        if (!found && (!primary || entry->IsPrimary())) {
            answer = 0;
            return false;
        }
        return true;
    });
    // Undecided counts as true. That is the normal outcome for a leading logical partition, and
    // also for a partition skipped by type with nothing before it to decide the matter.
    return answer != 0;
}

bool CUIPublic::HasNoFileSystemInterface(IManagerItem* item) {
    // Both halves matter: a disk or null has no IPartitionEntry and answers false.
    // ExceedsMbrLimitAfterResize uses this to recognize free space.
    return As<IPartitionEntry>(item) && !As<IFileSystemPartition>(item);
}

bool CUIPublic::IsRecoveryPartition(IManagerItem* partition) {
    IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition);
    return gpt && gpt->GetGptKind() == devmodel::kGptRecovery;
}
