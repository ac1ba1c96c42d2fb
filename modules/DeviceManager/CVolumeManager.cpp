/*
 * Links the model's partitions with the volumes Windows has mounted: drive letters, volume handles
 * and dismounting. Each call taking a partition first passes it through Own, which yields null for
 * anything but an allocated partition of this model with a volume. Letters exist twice, in the
 * model item and in the system's volume table, and the two may differ. PickDriveLetter and
 * SetVolumeLetter change only the model; AssignDriveLetter then carries the model's letter to
 * Windows, and RemoveDriveLetter takes away the system's letter.
 */
#include "CVolumeManager.h"

#include <cctype>
#include <cstring>

#include "CDeviceModel.h"
#include "platform/DiskTable.h"
#include "platform/WinVolume.h"

namespace dm {

namespace {
// Same layout as GetLogicalDrives, with A in bit 0, so 'C' gives 4. The letter must have passed
// ValidLetter, or the shift count could be out of range.
uint32_t LetterBit(char letter) { return 1u << (letter - 'A'); }
bool ValidLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }
char Upper(char letter) { return char(std::toupper(static_cast<unsigned char>(letter))); }

// The volume table's record of the item's volume.
bool FindRecord(const CPartitionItem* item, platform::VolumeRecord* record) {
    const PartData& d = item->Data();
    // Without a GUID there is nothing to look up; the record is then left untouched and must not
    // be read.
    if (!d.hasVolume || d.volumeGuid == GUID{}) return false;
    return platform::FindVolumeByGuid(d.volumeGuid, record);
}
}  // namespace

IManager* CVolumeManager::Model() { return m_model; }

CPartitionItem* CVolumeManager::Own(IManagerItem* item) {
    // Ownership is tested first, so the item is not dereferenced until the model has recognised
    // it. The class name then justifies the static_cast below, since disks are manager items too.
    if (!m_model->Owns(item) || std::strcmp(item->GetClassName(), CPartitionItem::MomClassName()) != 0) return nullptr;
    auto* partition = static_cast<CPartitionObject*>(item);
    if (!partition->Data().Allocated() || !partition->Data().hasVolume) return nullptr;
    return partition;
}

uint32_t CVolumeManager::ModelLetters(const CPartitionItem* except) {
    uint32_t bits = 0;
    // Only partitions in the disks' current lists count, so the letter of a detached item is free
    // again.
    for (const auto& disk : m_model->Disks())
        for (const CPartitionObject* p : disk->Partitions())
            if (p != except && p->Data().Allocated() && ValidLetter(p->Data().letter))
                bits |= LetterBit(p->Data().letter);
    return bits;
}

const char* CVolumeManager::GetVolumePath(IManagerItem* partition) {
    CPartitionItem* item = Own(partition);
    if (!item || item->Data().volumeName.empty()) return nullptr;
    return item->Data().volumeName.c_str();
}

bool CVolumeManager::IsDriveLetterUsed(char letter) {
    letter = Upper(letter);
    // Asks Windows alone; a letter chosen in the model but not yet assigned does not count here,
    // while GetUsedDriveLetters includes it.
    return ValidLetter(letter) && (GetLogicalDrives() & LetterBit(letter)) != 0;
}

uint32_t CVolumeManager::GetUsedDriveLetters() { return GetLogicalDrives() | ModelLetters(nullptr); }

bool CVolumeManager::RemoveDriveLetter(IManagerItem* partition) {
    CPartitionItem* item = Own(partition);
    platform::VolumeRecord record;
    if (!item || !FindRecord(item, &record)) return false;
    // A volume that has no letter counts as success. The letter stored in the model item stays as
    // it is.
    return record.letter == 0 || platform::SetVolumeLetter(record, 0);
}

char CVolumeManager::GetMountedDriveLetter(IManagerItem* partition) {
    CPartitionItem* item = Own(partition);
    platform::VolumeRecord record;
    if (!item || !FindRecord(item, &record)) return 0;
    return record.letter;
}

bool CVolumeManager::DismountVolume(IManagerItem* partition) {
    // Mode 2 asks for write access as well as read.
    HANDLE handle = OpenVolume(partition, 2);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    // DeviceIoControl needs the returned-bytes pointer because no OVERLAPPED is passed, even
    // though no data comes back.
    BOOL ok = DeviceIoControl(handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    return ok != 0;
}

bool CVolumeManager::AssignDriveLetter(IManagerItem* partition) {
    CPartitionItem* item = Own(partition);
    platform::VolumeRecord record;
    if (!item || !ValidLetter(item->Data().letter) || !FindRecord(item, &record)) return false;
    const char letter = item->Data().letter;
    if (record.letter == letter) return true;
    platform::VolumeRecord holder;
    // A letter held by another volume is not taken away from it; the call fails and both volumes
    // stay unchanged.
    if (platform::FindVolumeByLetter(letter, &holder) && holder.guid != record.guid) return false;
    return platform::SetVolumeLetter(record, letter);
}

void* CVolumeManager::OpenVolume(IManagerItem* partition, int mode) {
    CPartitionItem* item = Own(partition);
    if (!item || item->Data().volumeName.empty()) return INVALID_HANDLE_VALUE;
    std::string name = item->Data().volumeName;
    // With the trailing backslash CreateFile would open the volume's root directory instead of the
    // volume itself.
    if (!name.empty() && name.back() == '\\') name.pop_back();
    DWORD access = (mode & 2) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    // Sharing both ways lets the open succeed while others have files open on the volume. The
    // caller must give the handle to CloseVolume.
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void CVolumeManager::CloseVolume(void* handle) {
    // OpenVolume reports failure as INVALID_HANDLE_VALUE, so its result can be passed here
    // unchecked.
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

int CVolumeManager::GetVolumeNumber(IManagerItem* partition) {
    CPartitionItem* item = Own(partition);
    if (!item || item->Data().number == 0) return 0;
    return MakeVolumeNumber(item->Disk()->Data().number, item->Data().number);
}

bool CVolumeManager::PickDriveLetter(IManagerItem* partition, char* letter) {
    CPartitionItem* item = Own(partition);
    if (!item) return false;
    uint32_t used = ModelLetters(item) | GetLogicalDrives();
    platform::VolumeRecord record;
    if (FindRecord(item, &record) && ValidLetter(record.letter)) used &= ~LetterBit(record.letter);
    // The lowest free letter wins: with C and D taken the item gets E. A and B are not offered,
    // though SetVolumeLetter accepts them.
    for (char c = 'C'; c <= 'Z'; ++c) {
        if (used & LetterBit(c)) continue;
        item->SetDriveLetter(c);
        if (letter) *letter = c;
        return true;
    }
    return false;
}

bool CVolumeManager::SetVolumeLetter(IManagerItem* partition, char letter) {
    CPartitionItem* item = Own(partition);
    letter = Upper(letter);
    if (!item || !ValidLetter(letter)) return false;
    if (ModelLetters(item) & LetterBit(letter)) return false;
    platform::VolumeRecord holder, own;
    // The letter may already be mounted on this very volume; only a holder with a different GUID,
    // or an item whose record can't be found, makes the call fail.
    if (platform::FindVolumeByLetter(letter, &holder) && !(FindRecord(item, &own) && holder.guid == own.guid))
        return false;
    item->SetDriveLetter(letter);
    return true;
}

}  // namespace dm
