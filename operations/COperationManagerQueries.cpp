// The operation manager: item identity, the refusal tests of the adding of an operation
// and the queries that views and controllers ask of the queue.
#include <cstring>

#include "COperationManager.h"
#include "CPendingOperationComposition.h"
#include "DeviceItems.h"
#include "OperationHost.h"
#include "PartitionSnapshot.h"
#include "PendingOperationParts.h"
#include "QueueDiskHelpers.h"

namespace {
// Folds the null check into the cast, so the result of a lookup can be passed straight in and
// callers test only the final pointer.
template <class T>
T* Facet(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

int DiskNumberOf(IManagerItem* item) { return GetDiskNumber(item); }

// A null on either side is a mismatch, even against another null, so two disks that both lack a
// device name are not taken for the same one.
bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The name is read from the disk the item resolves to, which lets a copy's destination partition
// be compared with another item by the disk they lie on.
const char* DeviceNameOf(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOfItem(item));
    return disk ? disk->GetDeviceName() : nullptr;
}

bool DiskIsVirtual(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOfItem(item));
    return disk && disk->IsVirtualDisk();
}

bool DiskHostsVirtual(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOfItem(item));
    return disk && disk->HostsVirtualDisk();
}

// CannotRunInNativeMode uses this list for drive letter changes and for move/resize. A code
// outside it, such as 7, makes those operations count as unable to run there.
bool IsKnownFileSystem(int code) {
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 22:
    case 10:
        return true;
    default:
        return false;
    }
}

// Gives 0 when the item has no volume interface, so 0 means that no letter is available.
char DriveLetterOf(IManagerItem* item) {
    auto* volume = Facet<IVolumeEntryInfo>(item);
    return volume ? volume->GetDriveLetter() : 0;
}
}  // namespace

// Gives -1 when no disk entry is found for the item; a caller must not use the result as an index
// without checking for that.
int GetDiskNumber(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOfItem(item));
    return disk ? disk->GetDiskNumber() : -1;
}

// Each queued operation has its own copy of the model, so one disk appears as several objects and
// pointers cannot settle identity. Two disk entries are compared by device name; if either item is
// not a disk entry, the partition rule decides.
bool COperationManager::IsSameDisk(IManagerItem* a, IManagerItem* b) {
    if (!a || !b) return false;
    auto* diskA = Facet<IDiskEntry>(a);
    auto* diskB = Facet<IDiskEntry>(b);
    if (diskA && diskB) return SameText(diskA->GetDeviceName(), diskB->GetDeviceName());
    return IsSamePartition(a, b);
}

// Different objects match when disk number and start sector agree: start 2048 on disk 1 in two
// model copies is one partition. Once a queued move has put it at 4096 in the newer copy, the two
// no longer match.
bool COperationManager::IsSamePartition(IManagerItem* a, IManagerItem* b) {
    if (!a || !b) return false;
    if (a == b) return true;
    auto* partA = Facet<IPartitionEntry>(a);
    auto* partB = Facet<IPartitionEntry>(b);
    if (!partA || !partB) return false;
    return DiskNumberOf(a) == DiskNumberOf(b) && partA->GetStartSector() == partB->GetStartSector();
}

// Looks only at operations that do not need native mode themselves. For a partition copy the
// destination's disk counts; for a disk copy a virtual source counts as well.
bool COperationManager::HasQueuedVirtualDiskCopy() {
    Lock lock(m_mutex);
    for (const Entry& entry : m_done) {
        IPendingOperation* op = entry.operation.Get();
        if (!op || op->NeedsNativeMode()) continue;
        IPendingOperationParts* parts = PendingOperationPartsOf(op);
        if (IsPendingOperationOfClass(op, PendingOperationClass::kCopyPartition) && parts) {
            IManagerItem* destination = parts->GetDestinationPartition();
            if (destination && (DiskIsVirtual(destination) || DiskHostsVirtual(destination))) return true;
        } else if (IsPendingOperationOfClass(op, PendingOperationClass::kCopyDisk) && parts) {
            if (DiskIsVirtual(parts->GetSourceDisk())) return true;
            IManagerItem* destination = parts->GetDestinationDisk();
            if (DiskIsVirtual(destination) || DiskHostsVirtual(destination)) return true;
        }
        // Reached by operations of any class, including copies whose own test found nothing, so an
        // operation that copies nothing can also make the answer true. The test looks at the
        // target's parent, not at the target.
        IManagerItem* target = op->GetTargetItem();
        if (target && target->GetParent() &&
            (DiskIsVirtual(target->GetParent()) || DiskHostsVirtual(target->GetParent())))
            return true;
    }
    return false;
}

// One such operation is enough to decide for the whole queue. The mutex is recursive, so this may
// also be called with the lock already held.
bool COperationManager::QueueHasOnlineOnlyOperation() {
    Lock lock(m_mutex);
    for (const Entry& entry : m_done)
        if (entry.operation && CannotRunInNativeMode(entry.operation.Get())) return true;
    return false;
}

bool COperationManager::QueueNeedsNativeMode() {
    Lock lock(m_mutex);
    for (const Entry& entry : m_done)
        if (entry.operation && entry.operation->NeedsNativeMode()) return true;
    return false;
}

// Judges one operation by the disks it touches first, then by its code together with the file
// system. It takes no lock and reads only the operation, so the caller must keep that alive.
bool COperationManager::CannotRunInNativeMode(IPendingOperation* op) {
    if (!op) return false;
    IPendingOperationParts* parts = PendingOperationPartsOf(op);
    if (IsPendingOperationOfClass(op, PendingOperationClass::kCopyPartition) && parts &&
        DiskHostsVirtual(parts->GetDestinationPartition()))
        return true;
    if (IsPendingOperationOfClass(op, PendingOperationClass::kCopyDisk) && parts &&
        DiskHostsVirtual(parts->GetDestinationDisk()))
        return true;
    IManagerItem* target = op->GetTargetItem();
    if (DiskHostsVirtual(target)) return true;
    const int code = op->GetOperationCode();
    // The letter change reads its file system from the target item, while the tests further down
    // read it from the affected item. An item without a file system interface does not block the
    // operation here.
    if (code == kOpCodeDriveLetter) {
        if (auto* fs = Facet<IFileSystemPartition>(target))
            if (!IsKnownFileSystem(fs->GetFileSystemType())) return true;
    }
    if (auto* fs = Facet<IFileSystemPartition>(op->GetAffectedItem())) {
        const int fileSystem = fs->GetFileSystemType();
        // Creating and formatting are stopped by ReFS alone; other codes missing from the known
        // list stop only the move/resize below.
        if ((code == kOpCodeCreate || code == kOpCodeFormat) && fileSystem == devmodel::kFsReFS) return true;
        if (code == kOpCodeMoveResize && !IsKnownFileSystem(fileSystem)) return true;
    }
    return false;
}

bool COperationManager::NeedsNativeMode() { return QueueNeedsNativeMode(); }

// Four classes count by their presence alone. A deletion counts only if it removes a dynamic
// volume, and a dynamic move/resize only if its saved record carries a pending flag.
bool COperationManager::HasPendingDynamicDiskOperation() {
    Lock lock(m_mutex);
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        if (!op) continue;
        using namespace PendingOperationClass;
        if (IsPendingOperationOfClass(op, kConvDM) || IsPendingOperationOfClass(op, kRepairRaid5) ||
            IsPendingOperationOfClass(op, kConvert2Dynamic) || IsPendingOperationOfClass(op, kCreateDynamic))
            return true;
        IPendingOperationParts* parts = PendingOperationPartsOf(op);
        if (IsPendingOperationOfClass(op, kDeletePartition) && parts && parts->DeletesDynamicVolume()) return true;
        if (IsPendingOperationOfClass(op, kMoveResizeDynamic) && parts) {
            // Record 0 is the one the operation made, so the flags describe the volume after the
            // change, not before it.
            const LdmVolumeRecord* record = parts->GetSavedRecord(0);
            if (record && (record->flags & kLdmFlagPendingMask)) return true;
        }
    }
    return false;
}

// Decides by operation code, not by class as most of the neighbouring queries do, so a new code
// that should count must be added to this switch.
bool COperationManager::HasPendingSpecialOperation() {
    Lock lock(m_mutex);
    for (const Entry& entry : m_done) {
        if (!entry.operation) continue;
        switch (entry.operation->GetOperationCode()) {
        case kOpCodeToGpt:
        case kOpCodeToMbr:
        case kOpCodeAlignDisk:
        case kOpCodeCreateVolume:
        case kOpCodeFormatVolume:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Matches by disk number and start sector, because the item asked about may come from another
// model copy than the merge's affected item. An item that is not a partition entry gives false
// before the queue is walked.
bool COperationManager::HasPendingMergeOnPartition(IManagerItem* item) {
    Lock lock(m_mutex);
    auto* entryB = Facet<IPartitionEntry>(item);
    if (!entryB) return false;
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        if (!IsPendingOperationOfClass(op, PendingOperationClass::kMergePartition)) continue;
        IManagerItem* affected = op->GetAffectedItem();
        auto* entryA = Facet<IPartitionEntry>(affected);
        if (entryA && DiskNumberOf(affected) == DiskNumberOf(item) &&
            entryA->GetStartSector() == entryB->GetStartSector())
            return true;
    }
    return false;
}

// False for an empty queue and for one that holds nothing but kConvDM operations; a single
// operation of another class makes it true.
bool COperationManager::HasNonConvDMOperation() {
    Lock lock(m_mutex);
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it)
        if (it->operation && !IsPendingOperationOfClass(it->operation.Get(), PendingOperationClass::kConvDM))
            return true;
    return false;
}

bool COperationManager::HasPendingSystemMoveResize() {
    Lock lock(m_mutex);
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        if (!op) continue;
        // A composition is accepted whatever its parts are, so the affected item's partition alone
        // decides whether it counts.
        if (IsPendingOperationOfClass(op, PendingOperationClass::kMoveResize) || op->IsComposition())
            if (OperationHost::IsSystemPartitionOnBasicGpt(op->GetAffectedItem())) return true;
    }
    return false;
}

// Covers what HasPendingSystemMoveResize covers and adds merges and label changes, so it is true
// whenever that query is true for the same queue.
bool COperationManager::HasPendingSystemLayoutChange() {
    Lock lock(m_mutex);
    using namespace PendingOperationClass;
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        if (!op) continue;
        if (IsPendingOperationOfClass(op, kMoveResize) || IsPendingOperationOfClass(op, kMergePartition) ||
            IsPendingOperationOfClass(op, kPartitionLabel) || op->IsComposition())
            if (OperationHost::IsSystemPartitionOnBasicGpt(op->GetAffectedItem())) return true;
    }
    return false;
}

bool COperationManager::HasPendingConvertPartition() {
    Lock lock(m_mutex);
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it)
        if (IsPendingOperationOfClass(it->operation.Get(), PendingOperationClass::kConvertPartition)) return true;
    return false;
}

bool COperationManager::HasPendingCopyDiskTo(IManagerItem* disk) {
    Lock lock(m_mutex);
    const char* name = DeviceNameOf(disk);
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        // A disk copy may be wrapped in a composition with a later step; the delegate is examined
        // in its place so that the copy is still found.
        if (CPendingOperationComposition* k = AsComposition(op)) op = k->GetDelegate();
        if (!IsPendingOperationOfClass(op, PendingOperationClass::kCopyDisk)) continue;
        IPendingOperationParts* parts = PendingOperationPartsOf(op);
        if (parts && SameText(DeviceNameOf(parts->GetDestinationDisk()), name)) return true;
    }
    return false;
}

// A null item asks whether any dynamic move/resize is queued. Otherwise the item's drive letter is
// compared with the one in the record the operation made, and an operation without that record is
// passed over.
bool COperationManager::HasPendingDynamicResize(IManagerItem* item) {
    Lock lock(m_mutex);
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        if (!IsPendingOperationOfClass(op, PendingOperationClass::kMoveResizeDynamic)) continue;
        if (!item) return true;
        IPendingOperationParts* parts = PendingOperationPartsOf(op);
        const LdmVolumeRecord* record = parts ? parts->GetSavedRecord(0) : nullptr;
        if (record && DriveLetterOf(item) == record->driveLetter) return true;
    }
    return false;
}

// Looks for a queued clone of the system volume onto the disk that holds the item. With system
// letter C and a clone of C to a partition lettered E, an item F on that disk matches only if
// sameLetter is false; an item E matches either way.
bool COperationManager::HasPendingSystemVolumeClone(IManagerItem* item, bool sameLetter) {
    Lock lock(m_mutex);
    const char systemLetter = OperationHost::SystemDriveLetter();
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        IPendingOperation* op = it->operation.Get();
        if (!op || op->GetOperationCode() != kOpCodeCloneVolume) continue;
        IPendingOperation* copy = op;
        // The code is read from the queued operation, but the class and the copy's parts come from
        // the delegate when the entry is a composition.
        if (CPendingOperationComposition* k = AsComposition(op)) copy = k->GetDelegate();
        if (!IsPendingOperationOfClass(copy, PendingOperationClass::kCopyPartition)) continue;
        IPendingOperationParts* parts = PendingOperationPartsOf(copy);
        IManagerItem* destination = parts ? parts->GetDestinationPartition() : nullptr;
        IManagerItem* affected = copy->GetAffectedItem();
        if (!destination || !affected) return false;
        auto* volume = Facet<IVolumeEntryInfo>(affected);
        if (!volume) return false;
        if (!SameText(DeviceNameOf(destination), DeviceNameOf(item))) continue;
        if (volume->GetDriveLetter() != systemLetter) continue;
        if (sameLetter && DriveLetterOf(destination) != DriveLetterOf(item)) continue;
        return true;
    }
    return false;
}
