// The hub's answers about file-system codes and partition type bytes, and the volume
// access questions (write protection, offline state, opening a volume).
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include <platform/WinDisk.h>

#include "CUIPublic.h"
#include "DiskItemWalk.h"

using namespace hubdisks;

namespace {

// The 24 file-system names, indexed by code.
const char* const kFileSystemNames[24] = {"NOT_USED",
                                          "FAT12",
                                          "FAT16",
                                          "FAT32",
                                          "NTFS",
                                          "EXT2",
                                          "EXT3",
                                          "Unformatted",
                                          "Other",
                                          "Other",
                                          "Unformatted",
                                          "Other(BitLocker Encrypted)",
                                          "Other",
                                          "ReFS",
                                          "FAT32(BitLocker UnLocked)",
                                          "FAT32(BitLocker Locked)",
                                          "NTFS(BitLocker UnLocked)",
                                          "NTFS(BitLocker Locked)",
                                          "EXFAT(BitLocker UnLocked)",
                                          "EXFAT(BitLocker Locked)",
                                          "ReFS(BitLocker UnLocked)",
                                          "ReFS(BitLocker Locked)",
                                          "EXT4",
                                          "Unknown"};

bool InList(int value, std::initializer_list<int> list) {
    for (int v : list)
        if (v == value) return true;
    return false;
}

// Shared by every caller of TryOpenVolume. Being atomic, it may be changed while another thread is
// between attempts; the value is read afresh before each pause.
std::atomic<int> g_retryPauseMs{200};

}  // namespace

// The model's hidden types and the hidden Linux types 0x92 and 0x93.
bool CUIPublic::IsHiddenPartitionType(unsigned type) {
    // The range check has to come before the cast: cut to a byte, 0x117 would become 0x17 and be
    // judged as that type.
    return (type <= 0xFF && devmodel::IsHiddenMbrType(uint8_t(type))) || type == 0x92 || type == 0x93;
}
// Codes 1 to 3 are FAT12, FAT16 and FAT32. The BitLocker forms of FAT32, 14 and 15, are not
// included.
bool CUIPublic::IsFatFileSystem(int code) { return code >= 1 && code <= 3; }
// EXT4 has code 22, away from EXT2 and EXT3 at 5 and 6, so a plain range would not do.
bool CUIPublic::IsExtFileSystem(int code) { return InList(code, {5, 6, 22}); }
// Code 11 is the encrypted state with no file system named. From 14 to 21 the codes run in pairs,
// even for unlocked and odd for locked. Codes 12 and 13 lie between and are not BitLocker codes.
bool CUIPublic::IsBitLockerFileSystem(int code) { return code == 11 || (code >= 14 && code <= 21); }
bool CUIPublic::IsFatOrNtfsFileSystem(int code) { return code >= 1 && code <= 4; }
bool CUIPublic::IsKnownFileSystem(int code) { return (code >= 1 && code <= 6) || code == 22; }
// Besides the BitLocker codes this takes in plain ReFS (13) and 255, the value FileSystemIndex
// gives for a name it cannot place.
bool CUIPublic::NeedsFileSystemTypeRestore(int code) { return code == 11 || (code >= 13 && code <= 21) || code == 255; }

bool CUIPublic::MustCopyAllSectors(int code, bool unrecognized) {
    // Locked FAT32 and NTFS (15, 17) are listed, but their unlocked forms (14, 16) are not; for
    // exFAT and ReFS both states are. A code outside the list is decided by unrecognized alone, so
    // NTFS (4) needs the full copy only when that flag is set.
    if (InList(code, {5, 6, 8, 10, 13, 15, 17, 18, 19, 20, 21, 22, 23, 255})) return true;
    return unrecognized;
}

// Rewrites code in place. On a partition with a boot or system flag, unlocked FAT32 (14) becomes 3
// and unlocked NTFS (16) becomes 4; on any other partition both keep their BitLocker code.
void CUIPublic::NormalizeBitLockerCode(int& code, IManagerItem* partition) {
    if (code != 14 && code != 16) return;
    // Both must start false, because GetBootSystemFlags sets flags but never clears them.
    bool boot = false, system = false;
    GetBootSystemFlags(partition, boot, system);
    if (boot || system) code = (code == 14) ? 3 : 4;
}

// Answers 0 for FAT, 1 for NTFS and 2 for everything else, including an item without
// IFileSystemPartition.
int CUIPublic::GetFileSystemClass(IManagerItem* partition) {
    IFileSystemPartition* fs = As<IFileSystemPartition>(partition);
    if (!fs) return 2;
    int code = fs->GetFileSystemType();
    bool unrecognized = fs->IsUnrecognized();
    // Normalizing comes before the class is chosen. Code 16 on the Windows partition turns into 4
    // and gives class 1, while the same code on a data partition stays 16 and gives class 2.
    NormalizeBitLockerCode(code, partition);
    if (unrecognized) return 2;
    if (code == 4) return 1;
    if (code >= 1 && code <= 3) return 0;
    return 2;
}

int CUIPublic::FileSystemIndex(const char* name) {
    if (!name) return 255;
    for (int code = 1; code <= 21; ++code) {
        // The comparison ignores case and the lowest matching code wins, so "Other" gives 8
        // although 9, 10 and 12 share the name. "Unformatted" is first met at 7 and is reported as
        // 255.
        if (strcasecmp(name, kFileSystemNames[code]) == 0) return code == 7 ? 255 : code;
    }
    return 255;
}

const char* CUIPublic::FileSystemName(int code, IManagerItem* partition) {
    if (code >= 1 && code <= 22) return kFileSystemNames[code];
    // Code 255 alone depends on the partition: where a Windows file system is expected its absence
    // reads as "Unformatted", elsewhere as "Other".
    if (code == 255) return ExpectsWindowsFileSystem(partition) ? "Unformatted" : "Other";
    return "Unformatted";
}

bool CUIPublic::ExpectsWindowsFileSystem(IManagerItem* partition) {
    int type = TypeByteOf(partition);
    // TypeByteOf gives -1 for null or for an item without IPartitionEntry. That must be sorted out
    // here, before the cast to a byte below would turn it into 0xFF.
    if (type < 0) return false;
    if (InList(type, {0x01, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0E}) || devmodel::IsHiddenMbrType(uint8_t(type)))
        return true;
    // For type 0xEE the byte says nothing about the content, so the GPT kind decides. Only the
    // data kind passes, but an item without IPartitionEntryGPT passes as well.
    if (type != 0xEE) return false;
    IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition);
    return !gpt || gpt->GetGptKind() == devmodel::kGptData;
}

QString CUIPublic::TranslateIf(const char* text, bool translate) {
    return translate ? QCoreApplication::translate("CUIPublic", text) : QString::fromUtf8(text);
}

// ---- volume access ----

bool CUIPublic::IsVolumeWriteProtected(IManagerItem* partition) {
    // An item that is no volume or has no drive letter is reported as not protected.
    IVolumeEntryInfo* volume = As<IVolumeEntryInfo>(partition);
    if (!volume) return false;
    char letter = volume->GetDriveLetter();
    if (!letter) return false;
    // Builds the device form, such as \\.\C: for letter C. There is no closing backslash, which
    // would name the root folder instead of the volume.
    char path[8] = {'\\', '\\', '.', '\\', letter, ':', 0, 0};
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The volume table refuses to open a write-protected volume for writing at all, with
    // the same error the writability request gives.
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_WRITE_PROTECT;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr);
    // The error is fetched before CloseHandle, which could replace it.
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    // Other failures, such as a request the device does not support, do not count as write
    // protection.
    return !ok && error == ERROR_WRITE_PROTECT;
}

bool CUIPublic::IsVolumeOffline(IManagerItem* partition) {
    IManager* model = CurrentModel();
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    const char* volumePath = (volumes && partition) ? volumes->GetVolumePath(partition) : nullptr;
    // The test for an empty path also protects pop_back below, which must not be called on an
    // empty string.
    if (!volumePath || !*volumePath) return false;
    std::string path(volumePath);
    path.pop_back();  // the closing backslash
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // A volume that cannot be opened is reported as not offline, so false does not prove that it
    // is online.
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(handle, IOCTL_VOLUME_IS_OFFLINE, nullptr, 0, nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    // The request carries its answer in its result: it succeeds when the volume is offline and
    // fails otherwise.
    return ok != 0;
}

// Returns 0 when any link of the chain from partition to "Device" module is absent, and also for
// volume number 0, which is never passed on.
int CUIPublic::ForwardVolumeToDeviceModule(IManagerItem* partition) {
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return 0;
    int number = volumes->GetVolumeNumber(partition);
    if (number == 0) return 0;
    IDeviceModule* device = As<IDeviceModule>(GetModuleInterface("Device"));
    return device ? device->QueryVolume(0, number) : 0;
}

void CUIPublic::SetVolumeRetryPauseMs(int milliseconds) { g_retryPauseMs = milliseconds < 0 ? 0 : milliseconds; }

// A probe only: a handle that opens is closed at once, so true does not keep the volume available
// afterwards.
bool CUIPublic::TryOpenVolume(IManagerItem* partition) {
    IManager* model = partition ? partition->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The pause comes before the second, third and fourth attempts, not after the last. With
        // the initial 200 ms a volume that stays busy costs at least 600 ms.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_retryPauseMs.load()));
        void* handle = volumes->OpenVolumeHandle(partition, 2);
        if (handle != INVALID_HANDLE_VALUE) {
            volumes->CloseVolumeHandle(handle);
            return true;
        }
    }
    return false;
}

bool CUIPublic::CanOpenAllVolumes(IManagerItem* disk) {
    if (!As<IDiskEntry>(disk) || !As<IPartitionManager>(disk)) return false;
    // The partitions are gathered first, so the partition iterator is already released when the
    // slow open attempts begin.
    std::vector<IManagerItem*> volumes;
    ForEachPartition(disk, [&](IManagerItem* p) {
        if (As<IFileSystemPartitionExtendInfo>(p)) volumes.push_back(p);
        return true;
    });
    for (IManagerItem* p : volumes)
        if (!TryOpenVolume(p)) return false;
    // Also reached when no partition qualified, so a disk without file-system volumes answers
    // true.
    return true;
}
