// What a conversion must be able to read of a disk that starts Windows before it writes
// anything: the installed Windows' SYSTEM hive and a boot store (either way), and the room the
// UEFI boot files and store take on the partition that becomes the EFI system partition.
#include <cstring>
#include <memory>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "SystemFileGenerator.h"
#include "BootStoreDevices.h"
#include "WindowsFileCheck.h"
#include "platform/DiskTable.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"

using namespace convert_detail;

namespace {

const char kSystemHive[] = "Windows\\System32\\config\\SYSTEM";
const char kRegistryFolder[] = "Windows\\System32\\config";

// A boot manager and the store it reads: a BIOS start's in the root, a UEFI start's below
// EFI\Microsoft\Boot.
struct BootFiles {
    const char* manager;
    const char* store;
};
const BootFiles kBootFiles[] = {{"bootmgr", "Boot\\BCD"},
                                {"EFI\\Microsoft\\Boot\\bootmgfw.efi", "EFI\\Microsoft\\Boot\\BCD"}};

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the volume's root folder can be listed (an empty one can).
bool RootReadable(const platform::VolumeRecord& volume) {
    WIN32_FIND_DATAA entry{};
    HANDLE find = FindFirstFileA((volume.name + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    FindClose(find);
    return true;
}

}  // namespace

std::string CMbrGptConverter::UnreadableBootData(const ConvertRecordList& records, bool systemDisk) {
    auto* entry = Facet<IDiskEntry>(m_disk);
    if (!entry) return {};
    const int diskNumber = static_cast<int>(entry->GetDiskNumber());
    const ConvertPartitionRecord* windows = nullptr;
    for (const ConvertPartitionRecord& r : records)
        if (r.bootFlag && !windows) windows = &r;
    const std::vector<platform::VolumeRecord> all = platform::ListVolumes();
    std::vector<const platform::VolumeRecord*> volumes;
    for (const platform::VolumeRecord& v : all)
        if (v.diskNumber == diskNumber && !v.offline) volumes.push_back(&v);
    const auto describe = [&](const platform::VolumeRecord& v) {
        for (const ConvertPartitionRecord& r : records)
            if (r.start == static_cast<int64_t>(v.offset)) return MbrGptPlan::DescribeRecord(r);
        return "the volume at byte " + std::to_string(v.offset);
    };
    std::string unreadable;        // the first boot store or boot manager of the disk that cannot serve
    std::string loneManager;       // the first boot manager of the disk with no boot store beside it
    std::string unreadableVolume;  // the first volume of the disk without a file system that can be read
    std::vector<const platform::VolumeRecord*> unreadableVolumes;
    bool installation = false;  // a readable volume of the disk holds a Windows installation
    // The partitions the readable stores name as the Windows they start, with the store's volume.
    std::vector<std::pair<sysfiles::StoreDevice, const platform::VolumeRecord*>> named;
    // The first volume whose boot manager reads a store that names no partition as its Windows.
    const platform::VolumeRecord* namesNone = nullptr;
    for (const platform::VolumeRecord* volume : volumes) {
        const platform::VolumeRecord& v = *volume;
        const std::string what = describe(v);
        const auto shown = [&](const char* file) {
            return (v.letter ? std::string(1, v.letter) + ":\\" : std::string("\\")) + file;
        };
        if (!RootReadable(v)) {
            if (unreadableVolume.empty()) unreadableVolume = what + " holds no file system that can be read";
            unreadableVolumes.push_back(volume);
            continue;
        }
        // What makes a volume part of a Windows start is what it holds, not how its folders are
        // called: an installation's registry folder, a boot store, a boot manager. A folder named
        // Windows, Boot or EFI\Microsoft\Boot alone is a person's data.
        if (IsFolder(v.name + kRegistryFolder)) {
            installation = true;
            const std::string why =
                sysfiles::DescribeFileCheck(sysfiles::CheckVolumeFile(v.name + kSystemHive, true), shown(kSystemHive));
            if (!why.empty())
                return what + " holds a Windows installation and " + why +
                       ": which Windows starts from the disk cannot be told, and converted without its boot files "
                       "the disk would no longer start";
        }
        for (const BootFiles& boot : kBootFiles) {
            const sysfiles::FileCheck store = sysfiles::CheckVolumeFile(v.name + boot.store, true);
            const bool manager = IsFile(v.name + boot.manager);
            if (store.state == sysfiles::FileState::kUsable) {
                const std::vector<sysfiles::StoreDevice> devices = sysfiles::WindowsDevicesOfStore(store.copy);
                for (const sysfiles::StoreDevice& device : devices) named.emplace_back(device, volume);
                if (devices.empty() && manager && !namesNone) namesNone = volume;
                continue;
            }
            if (store.state == sysfiles::FileState::kMissing) {
                // A boot manager with no store beside it starts nothing: it tells a Windows start
                // only beside the Windows it would start.
                if (manager && loneManager.empty())
                    loneManager = what + " holds " + shown(boot.manager) +
                                  ", a Windows boot manager, and no boot store beside it (it lacks " +
                                  shown(boot.store) + ")";
                continue;
            }
            // A file by a store's name that is no registry hive is a person's file, unless a boot
            // manager beside it makes it the damaged store of a Windows start. One that cannot be
            // read at all cannot be told apart.
            if (store.state == sysfiles::FileState::kDamaged && !manager) continue;
            if (!unreadable.empty() || systemDisk) continue;
            if (manager)
                unreadable = what + " holds " + shown(boot.manager) + ", a Windows boot manager, and " +
                             sysfiles::DescribeFileCheck(store, shown(boot.store));
            else
                unreadable = what + " holds " + shown(boot.store) + ", the name of a Windows boot store, " + store.why;
        }
    }
    // A partition of this disk that a store names as its Windows must be readable: converted
    // without its boot files, that Windows would no longer start.
    for (const auto& [device, storeVolume] : named) {
        for (const platform::VolumeRecord* v : unreadableVolumes) {
            const bool same = device.gpt ? v->gpt && device.partition == v->partitionGuid
                                         : !v->gpt && device.signature == v->mbrSignature && device.offset == v->offset;
            if (same)
                return describe(*v) + " is the Windows that the boot store on " + describe(*storeVolume) +
                       " starts, and it holds no file system that can be read: converted without its boot files, "
                       "the disk would no longer start";
        }
    }
    // A boot manager whose store names no partition as the Windows it starts, on a disk where no
    // Windows installation can be read and a partition cannot be read at all: that partition may
    // well be the Windows it starts.
    if (namesNone && !installation && !unreadableVolumes.empty() && !systemDisk)
        return describe(*unreadableVolumes.front()) +
               " holds no file system that can be read, and no other partition of the disk holds a Windows that the "
               "boot manager and store on " +
               describe(*namesNone) +
               " could start: the Windows they start cannot be read, and converted without its boot files the disk "
               "would no longer start";
    if (systemDisk) return {};
    IManager* model = m_disk->GetManager();
    // A volume that cannot be read says something only beside the Windows partition: a data disk
    // may well hold one (a file system this build does not read, a partition never formatted).
    const std::string why = !unreadable.empty() ? unreadable : !loneManager.empty() ? loneManager : unreadableVolume;
    if (windows && !FindBootPartitionInModel(model))
        return MbrGptPlan::DescribeRecord(*windows) +
               " holds the Windows that starts from this disk, and no partition holds a boot store that can be read" +
               (why.empty() ? std::string() : " (" + why + ")") +
               ": converted without its boot files, the disk would no longer start";
    if (!unreadable.empty())
        return unreadable +
               ": the disk looks like one that starts Windows, and converted without its boot files it "
               "would no longer start";
    return {};
}

std::string CMbrGptConverter::MissingBootRoom(const ConvertPartitionRecord& esp) {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
    UefiEspPlace place;  // the partition as planned, wherever it lies
    place.startSector = m_bytesPerSector > 0 ? uint64_t(esp.start / m_bytesPerSector) : 0;
    place.sectorCount = m_bytesPerSector > 0 ? uint64_t(esp.length / m_bytesPerSector) : 0;
    std::unique_ptr<IUefiSystemFileJob> job = generator ? generator->CreateUefiJob(m_disk, status, &place) : nullptr;
    IStorageDevice* storage = StorageOf(m_disk);
    if (status != 0 || !job || !storage || m_bytesPerSector <= 0 || 4096 % m_bytesPerSector != 0) return {};
    // The cluster the FAT allocates in, from its boot sector.
    uint8_t boot[4096] = {};
    const unsigned count = 4096 / static_cast<unsigned>(m_bytesPerSector);
    if (storage->ReadSectors(boot, esp.start / m_bytesPerSector, count) != count) return {};
    const uint64_t cluster = (uint64_t(boot[11]) | uint64_t(boot[12]) << 8) * boot[13];
    const uint64_t needed = job->RoomNeeded(cluster);
    auto* entry = Facet<IDiskEntry>(m_disk);
    if (!needed || !entry) return {};
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (v.diskNumber != static_cast<int>(entry->GetDiskNumber()) || int64_t(v.offset) != esp.start) continue;
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExA(v.name.c_str(), &available, nullptr, nullptr) || available.QuadPart >= needed)
            return {};
        return MbrGptPlan::DescribeRecord(esp) + ", which becomes the EFI system partition, has " +
               MbrGptPlan::DescribeBytes(available.QuadPart) + " free and the UEFI boot files and store need " +
               MbrGptPlan::DescribeBytes(needed) + " there: the partition is too full, " +
               MbrGptPlan::DescribeBytes(needed - available.QuadPart) + " more must be freed on it";
    }
    return {};
}
