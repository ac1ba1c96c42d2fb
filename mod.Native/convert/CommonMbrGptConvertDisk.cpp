// The disk steps both conversions share: releasing the disk's volumes, clearing and
// re-creating the disk with its new style, the disk signature, refreshing the disk, and
// restoring drive letters and boot flags after the new table is written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "DeviceItems.h"
#include "LogWriter.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/WinHost.h"
#include "platform/WinVolume.h"

using namespace convert_detail;

namespace {

// The volume's device name: "\\?\Volume{..}\" -> "\\.\Volume{..}".
std::string VolumeDeviceName(const char* volumeName) {
    std::string device(volumeName);
    if (device.size() > 2 && device[2] == '?') device[2] = '.';
    if (!device.empty() && device.back() == '\\') device.pop_back();
    return device;
}

bool VolumeIsOnDisk(HANDLE volume, uint32_t diskNumber) {
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                        nullptr))
        return number.DeviceNumber == diskNumber;
    alignas(8) uint8_t buffer[1024] = {};
    auto* extents = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buffer);
    if (!DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer, &returned,
                         nullptr))
        return false;
    return extents->NumberOfDiskExtents == 1 && extents->Extents[0].DiskNumber == diskNumber;
}

bool ReadVersion(OSVERSIONINFOEXA& version) {
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version)) return true;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    return GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != 0;
}

// Re-creates the disk behind an open handle empty, with the style and identity asked for.
bool CreateDisk(HANDLE device, CREATE_DISK request) {
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_DISK_CREATE_DISK, &request, sizeof request, nullptr, 0, &returned, nullptr) !=
           0;
}

// Asks the disk behind an open handle to read its table again.
bool UpdateProperties(HANDLE device) {
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

IDeviceManagerModule* DeviceManagerModule() {
    IObject* module = GetModuleInterface("DeviceManager");
    return module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
}

}  // namespace

int CMbrGptConverter::DismountDiskVolumes(IManagerItem* /*disk*/) {
    if (LockDiskVolumes() != CONVERT_OK) return 0;
    ReleaseLockedVolumes();
    return 1;
}

uint32_t CMbrGptConverter::LockDiskVolumes() {
    UnlockDiskVolumes();
    char name[261] = {};
    HANDLE find = FindFirstVolumeA(name, 260);
    if (find == INVALID_HANDLE_VALUE) return CONVERT_OK;

    // The disk's volumes, opened. Every one must be locked before anything is written: a
    // volume still in use would be cut from under its file system by the new table.
    do {
        std::string device = VolumeDeviceName(name);
        HANDLE volume = OpenDevice(device.c_str());
        if (volume == INVALID_HANDLE_VALUE) continue;
        if (VolumeIsOnDisk(volume, m_diskNumber))
            m_heldVolumes.push_back({name, device, volume});
        else
            CloseHandle(volume);
    } while (FindNextVolumeA(find, name, 260));
    FindVolumeClose(find);

    DWORD returned = 0;
    for (size_t i = 0; i < m_heldVolumes.size(); ++i) {
        if (DeviceIoControl(m_heldVolumes[i].handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
            continue;
        const std::string busy = m_heldVolumes[i].name;
        for (size_t j = 0; j < m_heldVolumes.size(); ++j) {
            if (j < i)
                DeviceIoControl(m_heldVolumes[j].handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                                nullptr);
            CloseHandle(m_heldVolumes[j].handle);
        }
        m_heldVolumes.clear();
        return CONVERT_REFUSE(CONVERT_ERR_VOLUMES_IN_USE,
                              "the volume " + busy + " of the disk is in use and cannot be locked");
    }
    return CONVERT_OK;
}

void CMbrGptConverter::ReleaseLockedVolumes() {
    DWORD returned = 0;
    for (HeldVolume& volume : m_heldVolumes) {
        char paths[1024] = {};
        DWORD length = 0;
        if (GetVolumePathNamesForVolumeNameA(volume.name.c_str(), paths, sizeof paths, &length) && paths[0])
            DeleteVolumeMountPointA(paths);
        // Locked and flushed: nothing of the volume is in flight, so it is dismounted at once.
        FlushFileBuffers(volume.handle);
        DeviceIoControl(volume.handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        DeviceIoControl(volume.handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        if (DeviceIoControl(volume.handle, IOCTL_VOLUME_OFFLINE, nullptr, 0, nullptr, 0, &returned, nullptr))
            m_offlinedVolumes.push_back(volume.device);
        CloseHandle(volume.handle);
    }
    m_heldVolumes.clear();
}

void CMbrGptConverter::UnlockDiskVolumes() {
    DWORD returned = 0;
    for (HeldVolume& volume : m_heldVolumes) {
        DeviceIoControl(volume.handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        CloseHandle(volume.handle);
    }
    m_heldVolumes.clear();
}

void CMbrGptConverter::ProtectGptAreas() {
    if (m_bytesPerSector <= 0) return;
    const uint64_t sectorSize = static_cast<uint64_t>(m_bytesPerSector);
    const uint64_t total = m_diskSize / sectorSize;
    const uint64_t arraySectors = (128 * 128 + sectorSize - 1) / sectorSize;
    m_journal.Protect(0, 2 + arraySectors);
    // The backup array and header; leaving GPT, the last 33 sectors are cleared.
    const uint64_t tail = std::max<uint64_t>(33, 1 + arraySectors);
    if (total > tail) m_journal.Protect(total - tail, tail);
}

uint32_t CMbrGptConverter::LockAndSaveRecoveryRecord(const std::function<void()>& protect) {
    if (uint32_t code = LockDiskVolumes()) return code;
    if (!m_journal.Attach(static_cast<int>(m_diskNumber))) {
        UnlockDiskVolumes();
        return CONVERT_REFUSE(CONVERT_ERR_PRECONDITION, "the disk is not in the disk table");
    }
    protect();
    // The partitions as the run finds them, by which the record knows its disk wherever its
    // image lies.
    const int64_t bytesPerSector = m_bytesPerSector;
    ForEachPartitionItem(m_disk, [&](IManagerItem* item) {
        auto* entry = Facet<IPartitionEntry>(item);
        if (!entry) return true;
        const uint8_t type = entry->GetPartitionType();
        if (type != 0 && type != 0x05 && type != 0x0F)
            m_journal.NotePartition(static_cast<uint64_t>(entry->GetStartSector() * bytesPerSector),
                                    static_cast<uint64_t>(entry->GetSectorCount() * bytesPerSector));
        return true;
    });
    // The partition a conversion to GPT formats as its EFI system partition is not known by its
    // first sector once the format began.
    if (m_esp.kind == EspPlan::kFormat) m_journal.NoteReformatted(static_cast<uint64_t>(m_esp.start));
    m_journal.NoteTargetStyle(m_targetStyle == 1);
    if (uint32_t code = SaveRecoveryRecord()) {
        UnlockDiskVolumes();
        return code;
    }
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::StopBeforeWriting(uint32_t code) {
    UnlockDiskVolumes();
    // What the run changed before the table (boot files) goes back now; a failed write back
    // leaves the record for the next start.
    if (m_journal.IsSaved() && !m_journal.DiskUnchanged()) {
        const bool back = m_journal.PutBack();
        if (!m_refusal.empty())
            m_refusal += back ? "; the disk was put back as it was"
                              : "; the disk could not be put back now, and the next start offers to put it back";
        return code;
    }
    m_journal.Finish();
    return code;
}

uint32_t CMbrGptConverter::SaveRecoveryRecord() {
    for (const HeldVolume& volume : m_heldVolumes) {
        platform::VolumeRecord record;
        if (platform::FindVolumeByName(volume.name, &record)) m_journal.NoteLetter(record.offset, record.letter);
    }
    if (m_journal.Save()) return CONVERT_OK;
    return CONVERT_REFUSE(
        CONVERT_ERR_RECORD,
        "the recovery record of the sectors the conversion writes could not be saved beside the disk" +
            (m_journal.LastFailure().empty() ? std::string() : " (" + m_journal.LastFailure() + ")"));
}

void CMbrGptConverter::EndRecoveryRecord(bool completed) {
    if (completed || !m_journal.IsSaved() || m_journal.DiskUnchanged()) {
        m_journal.Finish();
        return;
    }
    CLogWriter::Log("Conversion of disk %u stopped after it began writing; the recovery record %s stays",
                    static_cast<unsigned>(m_diskNumber), m_journal.RecordPath().c_str());
}

bool CMbrGptConverter::FlushDisk() {
    ScopedHandle device(OpenDevice(DevicePathOf(m_disk).c_str()));
    return device.Valid() && FlushFileBuffers(device.Get());
}

void CMbrGptConverter::BringVolumesOnline() {
    // The volumes come back with the new table, as the system brings a re-read disk's
    // volumes back.
    DWORD returned = 0;
    for (const std::string& device : m_offlinedVolumes) {
        ScopedHandle volume(OpenDevice(device.c_str()));
        if (volume.Valid()) {
            DeviceIoControl(volume.Get(), IOCTL_VOLUME_ONLINE, nullptr, 0, nullptr, 0, &returned, nullptr);
            continue;
        }
        // A volume the new table no longer holds (the EFI system partition leaving GPT): its
        // offline mark must not outlive it and fall on a volume of that name later.
        GUID guid{};
        const size_t brace = device.find('{');
        if (brace != std::string::npos && platform::GuidFromString(device.substr(brace), &guid))
            platform::SetVolumeOfflineState(guid, false);
    }
    m_offlinedVolumes.clear();
}

int CMbrGptConverter::WipeDiskLayout(IManagerItem* disk) {
    IStorageDevice* storage = StorageOf(disk);
    const std::string path = DevicePathOf(disk);
    if (!storage || path.empty()) return 0;
    ScopedHandle device(OpenDevice(path.c_str()));
    if (!device.Valid()) return 0;
    DWORD returned = 0;
    if (!DeviceIoControl(device.Get(), IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned, nullptr))
        return 0;
    std::vector<uint8_t> buffer(16 * 1024, 0);
    if (storage->ReadSectors(buffer.data(), 0, 4) != 4) return 0;
    std::fill(buffer.begin(), buffer.end(), 0);
    if (storage->WriteSectors(buffer.data(), 0, 4) != 4) return 0;
    return UpdateProperties(device.Get()) ? 1 : 0;
}

int CMbrGptConverter::CreateGptDisk(IManagerItem* disk, const GPT_GUID& diskId) {
    OSVERSIONINFOEXA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    // No wipe first: a disk cleared and then re-created has no table in between, while the
    // creation alone replaces the old table with its last sector write.
    CREATE_DISK request{};
    request.PartitionStyle = PARTITION_STYLE_GPT;
    request.Gpt.DiskId = diskId;
    request.Gpt.MaxPartitionCount = 128;
    ScopedHandle device(OpenDevice(DevicePathOf(disk).c_str()));
    if (!device.Valid() || !CreateDisk(device.Get(), request)) return 0;
    SettleUntil("the disk to read its new table", [&] { return UpdateProperties(device.Get()); });
    return 1;
}

int CMbrGptConverter::CreateMbrDisk(IManagerItem* disk, uint32_t signature) {
    OSVERSIONINFOEXA version;
    if (!ReadVersion(version)) return 0;
    ScopedHandle device(OpenDevice(DevicePathOf(disk).c_str()));
    if (!device.Valid()) return 0;
    DWORD returned = 0;
    if (version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1)) {
        // As for GPT, the creation replaces the old table without a wipe before it.
        CREATE_DISK request{};
        request.PartitionStyle = PARTITION_STYLE_MBR;
        request.Mbr.Signature = signature;
        if (!CreateDisk(device.Get(), request)) return 0;
    } else {
        if (!DeviceIoControl(device.Get(), IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned, nullptr))
            return 0;
        if (IStorageDevice* storage = StorageOf(disk)) {
            uint8_t sector[4096] = {};
            if (storage->ReadSectors(sector, 0, 1) == 1) {
                std::memset(sector + 446, 0, 64);
                sector[510] = 0x55;
                sector[511] = 0xAA;
                storage->WriteSectors(sector, 0, 1);
            }
        }
        if (!UpdateProperties(device.Get())) return 0;
        alignas(8) uint8_t legacy[168] = {};
        auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(legacy);
        layout->PartitionCount = 4;
        layout->Signature = signature;
        if (!DeviceIoControl(device.Get(), IOCTL_DISK_SET_DRIVE_LAYOUT, legacy, sizeof legacy, nullptr, 0, &returned,
                             nullptr))
            return 0;
    }
    SettleUntil("the disk to read its new table", [&] { return UpdateProperties(device.Get()); });
    return 1;
}

int CMbrGptConverter::WriteDiskSignature(IManagerItem* disk, uint32_t signature) {
    IStorageDevice* storage = StorageOf(disk);
    if (!storage) return 0;
    uint8_t sector[4096] = {};
    if (storage->ReadSectors(sector, 0, 1) != 1) return 0;
    for (int i = 0; i < 4; ++i) sector[440 + i] = static_cast<uint8_t>(signature >> (8 * i));
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return storage->WriteSectors(sector, 0, 1) == 1 ? 1 : 0;
}

int CMbrGptConverter::UpdateDiskProperties(IManagerItem* disk) {
    if (!StorageOf(disk)) return 0;
    const std::string path = DevicePathOf(disk);
    if (path.empty()) return 0;
    ScopedHandle device(OpenDevice(path.c_str()));
    if (!device.Valid()) return 0;
    return UpdateProperties(device.Get()) ? 1 : 0;
}

int CMbrGptConverter::RestoreDriveLetters(IManagerItem* disk, const ConvertRecordList& records) {
    IDeviceManagerModule* module = DeviceManagerModule();
    if (!module) return 1;
    SettleUntil("the volumes of the new table", [&] { return LetteredVolumesListed(records); });
    IManager* fresh = module->OnlyCreateDeviceManager(0);
    if (!fresh) return 1;
    fresh->AddRef();
    if (ConversionModelHook hook = GetConversionBootIniHook()) hook(fresh);
    bool changed = false;
    const int result = RestoreLettersOnce(module, disk, records, changed);
    fresh->Release();
    return result;
}

int CMbrGptConverter::RestoreLettersOnce(IDeviceManagerModule* module, IManagerItem* disk,
                                         const ConvertRecordList& records, bool& changed) {
    changed = false;
    IManager* current = module->GetDeviceManager();
    IManagerItem* found = (current && disk) ? current->FindItem(disk->GetManager(), disk) : nullptr;
    IVolumeManager* volumes = current ? current->GetVolumeManager() : nullptr;
    auto* geometry = Facet<IDiskGeometry>(found);
    if (!found || !volumes || !Facet<IPartitionManager>(found) || !geometry) {
        CONVERT_LOG_ERROR(0);
        return 0;
    }
    int result = 1;
    const int64_t bytesPerSector = geometry->GetBytesPerSector();
    const bool walked = ForEachPartitionItem(found, [&](IManagerItem* item) {
        auto* entry = Facet<IPartitionEntry>(item);
        if (!entry) return true;
        const int64_t start = entry->GetStartSector() * bytesPerSector;
        const int64_t length = entry->GetSectorCount() * bytesPerSector;
        const ConvertPartitionRecord* match = nullptr;
        for (const ConvertPartitionRecord& r : records) {
            if (r.IsPartition() && r.placement != ConvertPartitionRecord::kExtended && r.start == start &&
                r.length == length) {
                match = &r;
                break;
            }
        }
        auto* volume = Facet<IVolumeEntryInfo>(item);
        if (!match || !volume) return true;
        if (auto* boot = Facet<IPartitionBootInfo>(item)) {
            boot->SetBoot(match->bootFlag != 0);
            boot->SetSystem(match->systemFlag != 0);
        }
        if (volume->GetDriveLetter() == match->driveLetter &&
            volumes->GetMountedDriveLetter(item) == match->driveLetter)
            return true;
        changed = true;
        if (match->driveLetter) {
            volumes->DismountVolume(item);
            volumes->RemoveDriveLetter(item);
            volume->SetDriveLetter(match->driveLetter);
            if (!volumes->AssignDriveLetter(item)) {
                CONVERT_LOG_ERROR(0);
                result = 0;
            }
        } else {
            volumes->DismountVolume(item);
            volumes->RemoveDriveLetter(item);
        }
        return true;
    });
    if (!walked) {
        CONVERT_LOG_ERROR(0);
        result = 0;
    }
    return result;
}

void CMbrGptConverter::LeaveLettersRestored(IManagerItem* disk, const ConvertRecordList& records) {
    BringVolumesOnline();
    UpdateDiskProperties(disk);
    // One model of the new table: the restoration passes (at most five, as long as a pass
    // still changes a letter) all work on it. Only the partitions whose bytes the run wrote
    // are probed again; the others keep what the model the run started from knew of them.
    IDeviceManagerModule* module = DeviceManagerModule();
    if (!module) return;
    SettleUntil("the volumes of the new table", [&] { return LetteredVolumesListed(records); });
    IManager* fresh = nullptr;
    auto* rebuild = InterfaceCast<IDeviceManagerRebuild>(module);
    if (rebuild && disk && m_bytesPerSector > 0) {
        std::vector<int64_t> changed;
        for (const auto& range : m_journal.Ranges()) {
            changed.push_back(static_cast<int64_t>(range.first) * m_bytesPerSector);
            changed.push_back(static_cast<int64_t>(range.second) * m_bytesPerSector);
        }
        fresh = rebuild->RebuildKeepingProbes(disk->GetManager(), static_cast<int>(m_diskNumber), changed.data(),
                                              static_cast<int>(changed.size() / 2));
    }
    if (!fresh) fresh = module->OnlyCreateDeviceManager(0);
    if (!fresh) return;
    fresh->AddRef();
    if (ConversionModelHook hook = GetConversionBootIniHook()) hook(fresh);
    bool changed = true;
    for (int pass = 0; pass < 5 && changed; ++pass) RestoreLettersOnce(module, disk, records, changed);
    fresh->Release();
}
