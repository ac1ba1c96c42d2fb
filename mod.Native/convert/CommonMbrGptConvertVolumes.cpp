// The volume steps no run takes: releasing the volumes through the device model, restoring
// letters through the system's mount points or through the model, and the version question.

#include <cstring>

#include "CVolumeLock.h"
#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "WindowsFileCheck.h"
#include "platform/WinHost.h"
#include "platform/DiskTable.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"

using namespace convert_detail;

namespace {

// Calls the step up to five times, `waitMs` apart, until it succeeds.
template <class Step>
bool Retry(unsigned waitMs, const Step& step, const std::function<void(unsigned)>& wait) {
    // The wait comes before every attempt but the first, so a step that fails five times costs
    // four waits and returns false without a last one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) wait(waitMs);
        if (step()) return true;
    }
    return false;
}

// Start and length are in bytes and both must match exactly; extended containers are passed over.
// The pointer leads into `records`, so it is valid only while that list is unchanged. Null means
// no record fits.
const ConvertPartitionRecord* RecordAt(const ConvertRecordList& records, int64_t start, int64_t length) {
    for (const ConvertPartitionRecord& r : records) {
        if (r.IsPartition() && r.placement != ConvertPartitionRecord::kExtended && r.start == start &&
            r.length == length)
            return &r;
    }
    return nullptr;
}

}  // namespace

// Returns 0 when the disk's facets or the volume manager are missing, or when an item has no
// partition entry. A volume that cannot be locked, dismounted or stripped of its letter leaves the
// result at 1.
int CMbrGptConverter::DismountPartitionVolumes(IManagerItem* disk) {
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!Facet<IPartitionManager>(disk) || !Facet<IDiskGeometry>(disk) || !volumes) return 0;
    int result = 1;
    ForEachPartitionItem(disk, [&](IManagerItem* item) {
        auto* entry = Facet<IPartitionEntry>(item);
        if (!entry) {
            result = 0;
            return false;
        }
        // Type 0 is an empty slot of an MBR table, so there is no volume to release.
        if (entry->GetPartitionType() == 0) return true;
        // The probe is closed again before the lock is asked for, so this handle is not held open
        // across it. Null and INVALID_HANDLE_VALUE both count as not opened.
        void* probe = volumes->OpenVolume(item, 2);
        if (probe && probe != INVALID_HANDLE_VALUE) volumes->CloseVolume(probe);
        CVolumeLock lock(item);
        if (lock.Lock(m_callback, m_callbackContext)) {
            lock.Dismount();
            lock.Unlock(m_callback, m_callbackContext);
        }
        // Stands outside the lock's branch: the model is told to dismount and to drop the letter
        // even where the lock was refused.
        volumes->DismountVolume(item);
        volumes->RemoveDriveLetter(item);
        return true;
    });
    return result;
}

int CMbrGptConverter::RestoreDriveLettersByMountPoint(const ConvertRecordList& records) {
    // The enumeration below sees only volumes already listed, so the new table's volumes are
    // waited for first.
    SettleUntil("the volumes of the new table", [&] { return LetteredVolumesListed(records); });
    const auto wait = [this](unsigned ms) { Pause(ms); };
    char name[261] = {};
    HANDLE find = FindFirstVolumeA(name, 260);
    if (find == INVALID_HANDLE_VALUE) return 1;
    do {
        std::string device(name);
        if (device.size() > 2 && device[2] == '?') device[2] = '.';
        if (!device.empty() && device.back() == '\\') device.pop_back();
        ScopedHandle volume;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        // Opening and asking for the device number are retried together, each attempt with a new
        // handle.
        const bool numbered = Retry(
            m_waits.pollMs,
            [&] {
                volume.Reset(OpenDevice(device.c_str()));
                return volume.Valid() && DeviceIoControl(volume.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                                         &number, sizeof number, &returned, nullptr);
            },
            wait);
        // In this do-while loop, `continue` still runs FindNextVolumeA, so skipping a volume moves
        // on to the next one.
        if (!numbered || number.DeviceNumber != m_diskNumber) continue;
        PARTITION_INFORMATION_EX info{};
        if (!DeviceIoControl(volume.Get(), IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned,
                             nullptr))
            continue;
        const ConvertPartitionRecord* record =
            RecordAt(records, info.StartingOffset.QuadPart, info.PartitionLength.QuadPart);
        if (!record) continue;
        // The buffer starts zeroed, so a call that writes nothing reads as a volume without a
        // path.
        char paths[1024] = {};
        DWORD length = 0;
        GetVolumePathNamesForVolumeNameA(name, paths, sizeof paths, &length);
        // Only the first character of the first path is compared: "E:\" with recorded letter E
        // needs no change, while recorded letter F removes E: and then sets F:.
        if (paths[0] && record->driveLetter && paths[0] == record->driveLetter) continue;
        if (!paths[0] && !record->driveLetter) continue;
        DeviceIoControl(volume.Get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        // The old path goes first because a volume can hold only one drive letter. A record
        // without a letter ends here, with the path removed.
        if (paths[0])
            Retry(
                m_waits.pollMs, [&] { return DeleteVolumeMountPointA(paths) != 0; }, wait);
        if (record->driveLetter) {
            // SetVolumeMountPointA requires the root with its trailing backslash, such as "F:\".
            const char root[] = {record->driveLetter, ':', '\\', 0};
            SetVolumeMountPointA(root, name);
        }
        DeviceIoControl(volume.Get(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    } while (FindNextVolumeA(find, name, 260));
    FindVolumeClose(find);
    return 1;
}

int CMbrGptConverter::ReassignRecordedLetters(IManagerItem* disk, const ConvertRecordList& records) {
    IManager* model = disk ? disk->GetManager() : nullptr;
    // The walk uses the item the model finds for the disk, not the pointer passed in.
    IManagerItem* found = model ? model->FindItem(model, disk) : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    auto* geometry = Facet<IDiskGeometry>(found);
    if (!found || !volumes || !geometry) return 0;
    const int64_t bytesPerSector = geometry->GetBytesPerSector();
    int result = 1;
    ForEachPartitionItem(found, [&](IManagerItem* item) {
        auto* entry = Facet<IPartitionEntry>(item);
        auto* volume = Facet<IVolumeEntryInfo>(item);
        auto* gpt = Facet<IPartitionEntryGPT>(item);
        if (!entry || !volume) return true;
        if (MbrGptPlan::IsHiddenPartitionType(entry->GetPartitionType()) || (gpt && gpt->IsHidden())) return true;
        // The model counts in sectors, the records in bytes: start sector 2048 at 512 bytes a
        // sector is looked up as 1048576.
        const ConvertPartitionRecord* record =
            RecordAt(records, entry->GetStartSector() * bytesPerSector, entry->GetSectorCount() * bytesPerSector);
        if (!record || !record->driveLetter) return true;
        // AssignDriveLetter is given only the item, so the wanted letter must be set on it
        // beforehand.
        volume->SetDriveLetter(record->driveLetter);
        // One refused letter makes the result 0, yet the remaining partitions still get theirs.
        if (!volumes->AssignDriveLetter(item)) result = 0;
        return true;
    });
    return result;
}

bool CMbrGptConverter::IsPreVistaWindows() {
    OSVERSIONINFOEXA version;
    // GetVersionExA reads the size field to tell which structure it was given, so it must be set
    // before the call.
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    // Vista is 6.0: XP's 5.1 gives true, 6.1 and 10.0 give false. A failed query also counts as
    // not older.
    return version.dwMajorVersion < 6;
}

// Returns the first problem in the order of `files`, or an empty string when every file passes.
std::string CMbrGptConverter::MissingWindowsFile(const ConvertPartitionRecord& partition,
                                                 std::initializer_list<const char*> files) {
    auto* entry = Facet<IDiskEntry>(m_disk);
    platform::VolumeRecord volume;
    bool found = false;
    // The volume is matched by disk number and byte offset alone; its length is not compared.
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (entry && v.diskNumber == int(entry->GetDiskNumber()) && int64_t(v.offset) == partition.start) {
            volume = v;
            found = true;
        }
    for (const char* file : files) {
        const std::string shown = volume.letter ? std::string(1, volume.letter) + ":\\" + file : std::string(file);
        // Without a matching volume the first file is reported as lacking, under its bare name
        // since no letter is known.
        if (!found) return "lacks " + shown;
        // The registry's hives are opened as hives later on: one that is none stops the run now.
        const bool hive = std::strstr(file, "\\System32\\config\\") != nullptr;
        const std::string why = sysfiles::DescribeFileCheck(sysfiles::CheckVolumeFile(volume.name + file, hive), shown);
        if (!why.empty()) return why;
    }
    return {};
}

std::string CMbrGptConverter::MissingRegistryKey(const ConvertPartitionRecord& partition, const char* hive,
                                                 const char* key) {
    auto* entry = Facet<IDiskEntry>(m_disk);
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        // Unlike MissingWindowsFile, a partition without a matching volume yields an empty string
        // here, the same answer as a key that was found.
        if (!entry || v.diskNumber != int(entry->GetDiskNumber()) || int64_t(v.offset) != partition.start) continue;
        const std::string shown = v.letter ? std::string(1, v.letter) + ":\\" + hive : std::string(hive);
        if (!sysfiles::HiveHasKey(sysfiles::CheckVolumeFile(v.name + hive, true), key))
            return "holds " + shown + " without its " + key + " key";
    }
    return {};
}

std::string CMbrGptConverter::UnkeepableBootStore(const ConvertPartitionRecord& partition, const char* store) {
    auto* entry = Facet<IDiskEntry>(m_disk);
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (!entry || v.diskNumber != int(entry->GetDiskNumber()) || int64_t(v.offset) != partition.start) continue;
        const std::string shown = v.letter ? std::string(1, v.letter) + ":\\" + store : std::string(store);
        const sysfiles::FileCheck check = sysfiles::CheckVolumeFile(v.name + store, false);
        // Only the kUnusable state gives a message; any other state, or no matching volume,
        // returns an empty string.
        if (check.state == sysfiles::FileState::kUnusable)
            return MbrGptPlan::DescribeRecord(partition) + " holds the boot store " + shown + " " + check.why +
                   "; the conversion replaces that store and keeps the one it replaces beside it, which it cannot "
                   "do with this one";
    }
    return {};
}
