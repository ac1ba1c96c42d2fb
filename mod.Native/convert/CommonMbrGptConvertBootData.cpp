// What a conversion must be able to read of a disk that starts Windows before it writes
// anything: the installed Windows' SYSTEM hive and a boot store (either way), and the room the
// UEFI boot files and store take on the partition that becomes the EFI system partition.
#include <cstdio>
#include <cstring>
#include <memory>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "SystemFileGenerator.h"
#include "WindowsFileCheck.h"
#include "platform/DiskTable.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"

using namespace convert_detail;

namespace {

const char kSystemHive[] = "Windows\\System32\\config\\SYSTEM";
const char kBiosStore[] = "Boot\\BCD";
const char kUefiStore[] = "EFI\\Microsoft\\Boot\\BCD";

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

// Bytes as a person reads them, rounded up: "12 KiB", "3.5 MiB".
std::string Bytes(uint64_t bytes) {
    char text[40];
    if (bytes < (10ull << 20))
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>((bytes + 1023) >> 10));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20) + 0.05);
    return text;
}

}  // namespace

std::string CMbrGptConverter::UnreadableBootData(const ConvertRecordList& records, bool systemDisk) {
    auto* entry = Facet<IDiskEntry>(m_disk);
    if (!entry) return {};
    const int diskNumber = static_cast<int>(entry->GetDiskNumber());
    const ConvertPartitionRecord* windows = nullptr;
    for (const ConvertPartitionRecord& r : records)
        if (r.bootFlag && !windows) windows = &r;
    std::string unreadable;        // the first boot store of the disk that cannot be read
    std::string unreadableVolume;  // the first volume of the disk without a file system that can be read
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (v.diskNumber != diskNumber || v.offline) continue;
        std::string what = "the volume at byte " + std::to_string(v.offset);
        for (const ConvertPartitionRecord& r : records)
            if (r.start == static_cast<int64_t>(v.offset)) what = MbrGptPlan::DescribeRecord(r);
        const auto shown = [&](const char* file) {
            return v.letter ? std::string(1, v.letter) + ":\\" + file : std::string(file);
        };
        if (!RootReadable(v)) {
            if (unreadableVolume.empty()) unreadableVolume = what + " holds no file system that can be read";
            continue;
        }
        // A Windows tree is an installation whose start the conversion must keep: its hive
        // tells the partitions' roles and letters.
        if (IsFolder(v.name + "Windows")) {
            const std::string why =
                sysfiles::DescribeFileCheck(sysfiles::CheckVolumeFile(v.name + kSystemHive, true), shown(kSystemHive));
            if (!why.empty())
                return what + " holds a Windows folder and " + why +
                       ": which Windows starts from the disk cannot be told, and converted without its boot files "
                       "the disk would no longer start";
        }
        // A boot manager beside a store that cannot be read (a BIOS start's in the root, a UEFI
        // start's below EFI\Microsoft\Boot): the partition would not be seen as the system
        // partition.
        const bool windowsFileSystem = v.fileSystem.compare(0, 3, "FAT") == 0 || v.fileSystem == "NTFS";
        const char* store = nullptr;
        if (IsFile(v.name + "bootmgr") || (windowsFileSystem && IsFolder(v.name + "Boot")))
            store = kBiosStore;
        else if (windowsFileSystem && IsFolder(v.name + "EFI\\Microsoft\\Boot"))
            store = kUefiStore;
        if (unreadable.empty() && !systemDisk && store) {
            const std::string why =
                sysfiles::DescribeFileCheck(sysfiles::CheckVolumeFile(v.name + store, false), shown(store));
            if (!why.empty()) unreadable = what + " holds a Windows boot manager and " + why;
        }
    }
    if (systemDisk) return {};
    IManager* model = m_disk->GetManager();
    // A volume that cannot be read says something only beside the Windows partition: a data disk
    // may well hold one (a file system this build does not read, a partition never formatted).
    const std::string why = unreadable.empty() ? unreadableVolume : unreadable;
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
    std::unique_ptr<IUefiSystemFileJob> job = generator ? generator->CreateUefiJob(m_disk, status) : nullptr;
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
               Bytes(available.QuadPart) + " free and the UEFI boot files and store need " + Bytes(needed) +
               " there: the partition is too full, " + Bytes(needed - available.QuadPart) + " more must be freed on it";
    }
    return {};
}
