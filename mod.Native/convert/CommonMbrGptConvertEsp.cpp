// The EFI system partition of a system disk turned from MBR into GPT: which partition becomes it
// and how, decided before anything is written, and the partition made ready for the UEFI boot
// files during the run.
//
// It is this Windows' system partition, the one whose boot store starts it, where there is one:
//  - FAT, it is taken as it is, the UEFI boot files written beside what it holds. What they would
//    be written over must be Windows' own, told by its bytes (the installed Windows' file each
//    copies, a store), and is named in the confirmation; anything else there refuses the
//    conversion before anything is written, naming it;
//  - NTFS (as Windows Setup makes its "System Reserved"), it is formatted FAT32 where it lies: the
//    BIOS boot files the UEFI ones replace and copies of files that stay on the Windows partition
//    go, everything else is copied back byte for byte (EspSystemFiles.h). What FAT cannot carry, or
//    too little room, refuses the conversion before anything is written, naming it.
// Where Windows starts from its own partition, an empty FAT partition of the disk becomes it as it
// is, else free space of the room one needs, just before Windows where there is some (as a
// conversion to MBR leaves it), else anywhere on the disk: firmware finds it wherever it lies.
// With no such space the refusal names a partition this program can shrink to make it, or says
// that it cannot. A data partition is never formatted, wherever it lies.
// Every byte the format and the copies overwrite is saved in the conversion's record first (the
// run observes the disk's file changes meanwhile), so that putting the record back, after a
// failure or at the next start after a kill, gives the old partition back byte for byte.
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>

#include "BootStoreDevices.h"
#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "EspSystemFiles.h"
#include "FatFileWriter.h"
#include "LogWriter.h"
#include "SystemFileGenerator.h"
#include "VolumeFileBytes.h"
#include "WindowsFileCheck.h"
#include "platform/AtomicFile.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"
#include "writer/InPlaceErrors.h"
#include "writer/fs/CFileSystemMaker.h"
#include "writer/fs/FileSystemLimits.h"
#include "writer/range/CProtectedRange.h"
#include "writer/range/PartitionRange.h"

using namespace convert_detail;

namespace {

constexpr int64_t kMiB = 1 << 20;
// The least room an EFI system partition is made in, as Windows makes one: FAT32 needs 65525
// clusters, which 4 KiB sectors give only from 260 MiB on. (A partition formatted anew needs only
// what FAT32 and the files take.)
int64_t LeastEspBytes(int64_t sectorBytes) { return sectorBytes >= 4096 ? 260 * kMiB : 100 * kMiB; }
// A new one takes no more than this of the free space.
constexpr int64_t kLargestNewEsp = 260 * kMiB;
// Room the record beside the image needs besides the old bytes it keeps.
constexpr uint64_t kRecordMargin = 64ull << 20;

bool IsFat(int fileSystem) { return fileSystem >= devmodel::kFsFat12 && fileSystem <= devmodel::kFsFat32; }

// Whether a volume's root folder holds nothing; false when it cannot be listed.
bool RootEmpty(const std::string& volumeName) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((volumeName + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool empty = true;
    do {
        const std::string name = found.cFileName;
        empty = name == "." || name == "..";
    } while (empty && FindNextFileA(find, &found));
    FindClose(find);
    return empty;
}

// The first few names, in words: "\Photos, \notes.txt and 3 more".
std::string Names(const std::vector<std::string>& names) {
    std::string text;
    const size_t shown = std::min<size_t>(names.size(), 4);
    for (size_t i = 0; i < shown; ++i) {
        if (i) text += i + 1 == shown && names.size() == shown ? " and " : ", ";
        text += "\\" + names[i];
    }
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The cluster of the FAT32 made on a partition of this length, as Windows' format chooses it.
uint32_t EspClusterBytes(int64_t length, int64_t sectorBytes) {
    const int64_t cluster = length <= 260 * kMiB ? 512 : 4096;
    return static_cast<uint32_t>(std::max(cluster, sectorBytes));
}

// The bytes a FAT32 of this length and cluster leaves for files: its reserved sectors, two FATs
// and the root folder's cluster taken off.
uint64_t FatFreeBytes(int64_t length, uint32_t cluster, int64_t sectorBytes) {
    const uint64_t reserved = 32 * uint64_t(sectorBytes);
    if (uint64_t(length) <= reserved) return 0;
    const uint64_t clusters = (uint64_t(length) - reserved) / cluster;
    const uint64_t fatBytes = ((clusters + 2) * 4 + uint64_t(sectorBytes) - 1) / uint64_t(sectorBytes) * sectorBytes;
    const uint64_t data = uint64_t(length) - reserved - 2 * fatBytes;
    return data > cluster ? data / cluster * cluster - cluster : 0;
}

// What a FAT32 of this length writes besides its files: reserved sectors, two FATs, the root.
uint64_t FatMetadataBytes(int64_t length, uint32_t cluster, int64_t sectorBytes) {
    return uint64_t(length) - FatFreeBytes(length, cluster, sectorBytes);
}

// Free bytes of the file system holding path (its folder); 0 when it cannot be told.
uint64_t FreeBytesBeside(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(platform::FolderOfPath(path).c_str(), &vfs) != 0) return 0;
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

std::string MiBText(int64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// What failed of a format (CFileSystemMaker::Format's result), in words.
std::string FormatFailure(int failed) {
    switch (failed) {
    case inplace::failure::kFailDiskRead:
        return "reading the partition failed";
    case inplace::failure::kFailDiskWrite:
        return "writing the new FAT32 to the disk failed";
    case inplace::failure::kFailRecord:
        return "what the format overwrites could not be saved in the record beside the disk's image first";
    case inplace::failure::kFailSize:
        return "FAT32 does not fit the partition";
    default:
        return "the FAT32 file system could not be made";
    }
}

}  // namespace

namespace {

// The disk's volume at a byte offset, online.
bool VolumeAt(int diskNumber, int64_t offset, platform::VolumeRecord* volume) {
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == diskNumber && int64_t(v.offset) == offset && !v.offline) {
            *volume = v;
            return true;
        }
    return false;
}

// Whether this program's Move/Resize can shrink a partition of this file system.
bool Shrinkable(int fileSystem, int64_t sectorBytes) {
    switch (fileSystem) {
    case devmodel::kFsNtfs:
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return true;
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return sectorBytes == 512;
    default:
        return false;
    }
}

}  // namespace

std::string CMbrGptConverter::PlanEsp(ConvertRecordList& records, uint32_t* code) {
    m_esp = EspPlan();
    *code = CONVERT_ERR_LOCATE_PARTITIONS;
    auto* entry = Facet<IDiskEntry>(m_disk);
    const ConvertPartitionRecord* windows = nullptr;
    for (const ConvertPartitionRecord& r : records)
        if (r.bootFlag && !windows) windows = &r;
    if (!entry || !windows) return "the Windows partition of the disk was not found among its partitions";
    const int diskNumber = static_cast<int>(entry->GetDiskNumber());
    platform::VolumeRecord windowsVolume;
    const bool windowsListed = VolumeAt(diskNumber, windows->start, &windowsVolume);

    // This Windows' system partition: the one whose boot store starts it.
    ConvertPartitionRecord* system = nullptr;
    for (ConvertPartitionRecord& r : records)
        if (r.IsPartition() && r.systemFlag && r.start != windows->start && !system) system = &r;
    // Formatted only when it is this Windows' system partition for certain: its Boot\BCD is a boot
    // store, its boot manager's object and a Windows loader that starts this Windows. A FAT one is
    // taken as it is, nothing of it lost, whatever its store says.
    std::string passedOver;  // why the disk's system partition is not the one, for a refusal
    std::string storeCopy;   // the store judged, whose bytes alone the format lets go
    if (system && !IsFat(system->fileSystem)) {
        platform::VolumeRecord volume;
        if (!VolumeAt(diskNumber, system->start, &volume))
            return MbrGptPlan::DescribeRecord(*system) +
                   " is the disk's system partition, and its file system cannot be read: what it holds cannot be "
                   "told, so it cannot become the EFI system partition";
        const sysfiles::FileCheck store = sysfiles::CheckVolumeFile(volume.name + "Boot\\BCD", true);
        if (store.state != sysfiles::FileState::kUsable)
            return MbrGptPlan::DescribeRecord(*system) + " is the disk's system partition, and it " +
                   sysfiles::DescribeFileCheck(store, "\\Boot\\BCD") +
                   ": which Windows its boot manager starts cannot be told, so it is not formatted into the EFI "
                   "system partition";
        const sysfiles::BootStoreObjects objects = sysfiles::ReadBootStoreObjects(store.copy);
        bool startsWindows = false;
        for (const sysfiles::StoreDevice& device : objects.loaderDevices)
            startsWindows = startsWindows ||
                            (!device.gpt && windowsListed && !windowsVolume.gpt &&
                             device.signature == windowsVolume.mbrSignature && device.offset == windowsVolume.offset);
        startsWindows = startsWindows && objects.bootManager;
        if (!objects.bootManager || objects.loaders == 0)
            // A registry hive by the store's name that holds no boot manager and Windows loader
            // starts nothing: the partition is no Windows' system partition and stays as it is.
            passedOver =
                MbrGptPlan::DescribeRecord(*system) +
                " is the disk's system partition, and its \\Boot\\BCD is a registry hive but no boot store (it "
                "holds " +
                (objects.bootManager ? "no Windows loader" : "no boot manager") +
                "): it starts nothing, so it stays as it is and is not formatted into the EFI system "
                "partition; ";
        else if (!startsWindows && windowsListed)
            // Another Windows' system partition stays as it is; this Windows gets one of its own.
            passedOver = MbrGptPlan::DescribeRecord(*system) +
                         " is the system partition of another Windows (its boot store starts none on " +
                         MbrGptPlan::DescribeRecord(*windows) +
                         "), so it stays as it is and is not formatted into the EFI system partition; ";
        if (startsWindows)
            storeCopy = store.copy;
        else
            system = nullptr;
    }
    std::string why;
    if (!system)
        why = PlanEspElsewhere(records, *windows, code);
    else if (IsFat(system->fileSystem))
        why = PlanEspAsItIs(*system, code);
    else if (system->fileSystem == devmodel::kFsNtfs && windowsListed)
        why = PlanEspFormat(*system, windowsVolume, storeCopy, code);
    else
        why = MbrGptPlan::DescribeRecord(*system) +
              " is this Windows' system partition and holds a file system that is neither FAT nor NTFS; it cannot "
              "become the EFI system partition";
    if (!why.empty()) return passedOver + why;
    // The EFI system partition holds the boot manager from now on, no longer the partition that
    // held it for a BIOS start (Windows' own, where Setup made no system partition).
    for (ConvertPartitionRecord& r : records) r.systemFlag = r.start == m_esp.start ? 1 : 0;
    // The partition's number in the new GPT: its place among the partitions.
    uint32_t ordinal = 0;
    for (const ConvertPartitionRecord& r : records) {
        if (!r.IsPartition()) continue;
        ++ordinal;
        if (r.start == m_esp.start) m_esp.ordinal = ordinal;
    }
    return {};
}

std::string CMbrGptConverter::PlanEspAsItIs(const ConvertPartitionRecord& partition, uint32_t* code) {
    m_esp.kind = EspPlan::kAsItIs;
    m_esp.start = partition.start;
    m_esp.length = partition.length;
    m_esp.formerFileSystem = partition.fileSystem;
    std::string why = JudgeOverwritten(partition);
    if (why.empty()) why = MissingBootRoom(partition);
    if (!why.empty()) *code = CONVERT_ERR_BOOT_FILES;
    return why;
}

std::string CMbrGptConverter::JudgeOverwritten(const ConvertPartitionRecord& partition) {
    m_esp.overwritten.clear();
    m_esp.overwrittenBytes = 0;
    // Without its volume the boot files cannot be written either; that refusal is the run's.
    platform::VolumeRecord volume;
    if (!VolumeAt(static_cast<int>(m_diskNumber), partition.start, &volume)) return {};
    uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
    UefiEspPlace place;
    place.startSector = uint64_t(partition.start / m_bytesPerSector);
    place.sectorCount = uint64_t(partition.length / m_bytesPerSector);
    std::unique_ptr<IUefiSystemFileJob> job = CreateUefiJob(m_disk, status, &place);
    if (status != 0 || !job) return {};
    const std::string refused =
        MbrGptPlan::DescribeRecord(partition) + " becomes the EFI system partition as it is, and ";
    const std::string step = ". Rename, move or remove it, then convert the disk again";
    std::vector<std::string> seen;  // a place written twice is judged once
    for (const UefiWrittenFile& w : job->FilesWritten()) {
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const std::string& s) { return strcasecmp(s.c_str(), w.path.c_str()) == 0; }))
            continue;
        seen.push_back(w.path);
        const std::string path = volume.name + w.path, shown = "\\" + w.path;
        WIN32_FIND_DATAA found{};
        HANDLE find = FindFirstFileA(path.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) continue;
        FindClose(find);
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (w.folder && folder) continue;
        if (w.folder) return refused + "it holds the file " + shown + " where the UEFI boot files make a folder" + step;
        if (folder) return refused + "it holds the folder " + shown + " where a UEFI boot file is written" + step;
        const uint64_t bytes = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        bool own = false;
        if (w.store) {
            own = volumebytes::IsBootStore(path);
        } else if (!w.source.empty()) {
            const QByteArray windows = volumebytes::FileHash(w.source, int64_t(bytes));
            own = !windows.isEmpty() && windows == volumebytes::FileHash(path, int64_t(bytes));
        }
        if (!own)
            return refused + "it holds " + shown + " (" + MbrGptPlan::DescribeBytes(bytes) +
                   "), which is not Windows' own: the UEFI boot files would be written over it" + step;
        m_esp.overwritten.push_back(shown);
        m_esp.overwrittenBytes += bytes;
    }
    return {};
}

uint64_t CMbrGptConverter::BootFilesRoom(int64_t start, int64_t length, uint32_t clusterBytes) {
    uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
    UefiEspPlace place;
    place.startSector = uint64_t(start / m_bytesPerSector);
    place.sectorCount = uint64_t(length / m_bytesPerSector);
    std::unique_ptr<IUefiSystemFileJob> job = CreateUefiJob(m_disk, status, &place);
    return status == 0 && job ? job->RoomNeeded(clusterBytes) : 0;
}

std::string CMbrGptConverter::MissingRecordRoom(uint64_t keep, const std::string& what) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(static_cast<int>(m_diskNumber), &disk)) return {};
    const uint64_t room = FreeBytesBeside(disk.imagePath);
    if (room >= keep) return {};
    return "the folder of the disk's image has " + MbrGptPlan::DescribeBytes(room) + " free, and " + what + " needs " +
           MbrGptPlan::DescribeBytes(keep) +
           " there to keep what it overwrites until the conversion is done; free some room there, then convert the "
           "disk again";
}

std::string CMbrGptConverter::PlanEspFormat(ConvertPartitionRecord& system, const platform::VolumeRecord& windows,
                                            const std::string& storeCopy, uint32_t* code) {
    const int64_t sector = m_bytesPerSector;
    const std::string described = MbrGptPlan::DescribeRecord(system);
    const std::string formatted = described +
                                  " is this Windows' system partition; to become the EFI system partition it is "
                                  "formatted FAT32, and what it holds besides the BIOS boot files is copied back: ";
    const uint64_t leastFat32 = inplace::LimitsOf(devmodel::kFsFat32, uint32_t(sector)).minBytes;
    if (uint64_t(system.length) < leastFat32) {
        *code = CONVERT_ERR_ESP_FORMAT;
        return formatted + "it is smaller than the " + std::to_string(leastFat32 >> 20) +
               " MiB a FAT32 file system needs";
    }
    inplace::PartitionRange range;
    if (!inplace::MakePartitionRange(static_cast<int>(m_diskNumber), uint64_t(system.start / sector),
                                     uint64_t(system.length / sector), &range))
        return described + " cannot be reached on the disk";
    // What it holds, sorted, and whether FAT can carry what is copied back.
    *code = CONVERT_ERR_ESP_COPY_BACK;
    auto files = std::make_shared<EspSortedFiles>();
    std::string why;
    if (!espfiles::SortSystemPartition(range, windows.name, volumebytes::PlainFileHash(storeCopy), files.get(), &why))
        return formatted + why + ". Rename, move or remove it with Windows, then convert the disk again";
    if (const QString clash = espfiles::ClashWithBootFiles(*files); !clash.isEmpty())
        return formatted + "it holds " + clash.toStdString() +
               ", where the UEFI boot files go. Rename, move or remove it with Windows, then convert the disk again";
    const uint32_t cluster = EspClusterBytes(system.length, sector);
    uint64_t clusters = 0;
    QString reason;
    if (!copyfiles::CheckFatCopy(files->copiedBack, QString(), cluster, true, &clusters, &reason))
        return formatted + reason.toStdString() +
               ". Rename, move or remove it with Windows, then convert the disk again";
    const uint64_t kept = clusters * cluster;
    const uint64_t boot = BootFilesRoom(system.start, system.length, cluster);
    const uint64_t free = FatFreeBytes(system.length, cluster, sector);
    if (boot + kept > free) {
        *code = CONVERT_ERR_BOOT_FILES;
        return formatted + "once formatted it would hold " + MbrGptPlan::DescribeBytes(free) +
               ", and the UEFI boot files and store need " + MbrGptPlan::DescribeBytes(boot) + " with " +
               MbrGptPlan::DescribeBytes(kept) + " for what it keeps (" + Names(files->RootEntries()) +
               "): " + MbrGptPlan::DescribeBytes(boot + kept - free) + " more than it has";
    }
    // Beside the image, the record keeps every byte the format and the copies overwrite.
    const std::string record = MissingRecordRoom(
        boot + kept + FatMetadataBytes(system.length, cluster, sector) + kRecordMargin, "formatting " + described);
    if (!record.empty()) {
        *code = CONVERT_ERR_RECORD;
        return record;
    }
    m_esp.kind = EspPlan::kFormat;
    m_esp.start = system.start;
    m_esp.length = system.length;
    m_esp.formerFileSystem = system.fileSystem;
    m_esp.clusterBytes = cluster;
    m_esp.copiedBack = files->RootEntries();
    m_esp.files = files;
    system.fileSystem = devmodel::kFsFat32;
    system.usedSectors = (boot + kept) / uint64_t(sector);
    std::memset(system.label, 0, sizeof system.label);
    return {};
}

std::string CMbrGptConverter::PlanEspElsewhere(ConvertRecordList& records, const ConvertPartitionRecord& windows,
                                               uint32_t* code) {
    const int diskNumber = static_cast<int>(m_diskNumber);
    const int64_t sector = m_bytesPerSector;
    // An empty FAT partition becomes it as it is.
    std::string fatRoom;
    for (const ConvertPartitionRecord& r : records) {
        platform::VolumeRecord volume;
        if (!r.IsPartition() || r.start == windows.start || !IsFat(r.fileSystem) ||
            !VolumeAt(diskNumber, r.start, &volume) || !RootEmpty(volume.name))
            continue;
        uint32_t roomCode = *code;
        const std::string room = PlanEspAsItIs(r, &roomCode);
        if (room.empty()) return {};
        if (fatRoom.empty()) fatRoom = room;
        m_esp = EspPlan();
    }
    // Else free space with room for one: just before Windows where there is (as a conversion to
    // MBR leaves it), else the first stretch of the disk that has it.
    std::vector<FreeStretch> stretches;
    int64_t at = MbrGptPlan::GptFirstUsable(m_bytesPerSector);
    const int64_t usableEnd = MbrGptPlan::GptUsableEnd(static_cast<int64_t>(m_diskSize), m_bytesPerSector);
    for (const ConvertPartitionRecord& r : records) {
        if (!r.IsPartition()) continue;
        if (r.start > at) stretches.push_back({at, r.start});
        at = std::max(at, r.End());
    }
    if (usableEnd > at) stretches.push_back({at, usableEnd});
    const int64_t least = LeastEspBytes(sector);
    const auto aligned = [](int64_t offset) { return (offset + kMiB - 1) / kMiB * kMiB; };
    const auto room = [&](const FreeStretch& f) { return f.end > aligned(f.start) ? f.end - aligned(f.start) : 0; };
    const FreeStretch* chosen = nullptr;
    for (const FreeStretch& f : stretches)
        if (f.end == windows.start && room(f) >= least) chosen = &f;
    for (const FreeStretch& f : stretches)
        if (!chosen && room(f) >= least) chosen = &f;
    if (!chosen) {
        if (!fatRoom.empty()) {
            *code = CONVERT_ERR_BOOT_FILES;
            return fatRoom;
        }
        return NoRoomForEsp(records, windows, stretches);
    }
    ConvertPartitionRecord esp;
    if (chosen->end == windows.start) {
        // Against Windows, aligned to a MiB, with what is left of the space before it.
        const int64_t length = std::min(room(*chosen), kLargestNewEsp);
        esp.start = std::max(aligned(chosen->start), (windows.start - length) / kMiB * kMiB);
        esp.length = windows.start - esp.start;
    } else {
        esp.start = aligned(chosen->start);
        esp.length = std::min(room(*chosen), kLargestNewEsp) / kMiB * kMiB;
    }
    esp.bytesPerSector = m_bytesPerSector;
    esp.fileSystem = devmodel::kFsFat32;
    esp.systemFlag = 1;  // it holds the boot manager once the run is done
    m_esp.kind = EspPlan::kCreate;
    m_esp.start = esp.start;
    m_esp.length = esp.length;
    m_esp.clusterBytes = EspClusterBytes(esp.length, sector);
    const uint64_t needed = BootFilesRoom(esp.start, esp.length, m_esp.clusterBytes);
    const uint64_t free = FatFreeBytes(esp.length, m_esp.clusterBytes, sector);
    if (needed > free) {
        *code = CONVERT_ERR_BOOT_FILES;
        return "the free space that would become the EFI system partition (" + MiBText(esp.length) + " at sector " +
               std::to_string(esp.start / sector) + ") would hold " + MbrGptPlan::DescribeBytes(free) +
               " as FAT32, and the UEFI boot files and store need " + MbrGptPlan::DescribeBytes(needed) + " there";
    }
    const std::string record =
        MissingRecordRoom(needed + FatMetadataBytes(esp.length, m_esp.clusterBytes, sector) + kRecordMargin,
                          "making the EFI system partition");
    if (!record.empty()) {
        *code = CONVERT_ERR_RECORD;
        return record;
    }
    esp.usedSectors = needed / uint64_t(sector);
    records.insert(std::upper_bound(records.begin(), records.end(), esp,
                                    [](const ConvertPartitionRecord& a, const ConvertPartitionRecord& b) {
                                        return a.start < b.start;
                                    }),
                   esp);
    return {};
}

std::string CMbrGptConverter::NoRoomForEsp(const ConvertRecordList& records, const ConvertPartitionRecord& windows,
                                           const std::vector<FreeStretch>& stretches) {
    const int64_t sector = m_bytesPerSector;
    const int64_t least = LeastEspBytes(sector);
    int64_t most = 0;
    for (const FreeStretch& f : stretches) most = std::max(most, f.end - f.start);
    const std::string head =
        "the disk has no partition that can become the EFI system partition UEFI firmware starts this Windows "
        "from, and no room for a new one: it needs " +
        MiBText(least) + " of free space in one place, and " +
        (most < kMiB ? std::string("less than 1 MiB is free anywhere")
                     : "the most there is " + std::to_string(most / kMiB) + " MiB") +
        ". ";
    // A partition Move/Resize can shrink, leaving the room after it (firmware finds the EFI system
    // partition wherever it lies): the one with the most room to give.
    const ConvertPartitionRecord* best = nullptr;
    int64_t bestShrink = 0, bestSpare = 0;
    for (const ConvertPartitionRecord& r : records) {
        platform::VolumeRecord volume;
        ULARGE_INTEGER available{}, total{}, free{};
        if (!r.IsPartition() || r.start == windows.start || r.systemFlag || r.bootFlag ||
            !Shrinkable(r.fileSystem, sector) || !VolumeAt(static_cast<int>(m_diskNumber), r.start, &volume) ||
            !GetDiskFreeSpaceExA(volume.name.c_str(), &available, &total, &free))
            continue;
        int64_t after = 0;
        for (const FreeStretch& f : stretches)
            if (f.start == r.End()) after = f.end - f.start;
        // What the shrink must free, in whole MiB, and one more where the partition's end is not on
        // a MiB (the new partition starts on one).
        const int64_t shrink = (least - after + kMiB - 1) / kMiB * kMiB + (r.End() % kMiB ? kMiB : 0);
        // Room its file system can give up: its free space, less a tenth of the partition kept free.
        const int64_t spare = int64_t(free.QuadPart) - r.length / 10;
        if (spare >= shrink && spare - shrink > bestSpare - bestShrink) {
            best = &r;
            bestShrink = shrink;
            bestSpare = spare;
        }
    }
    if (best)
        return head + "Shrink " + MbrGptPlan::DescribeRecord(*best) + " by at least " + MiBText(bestShrink) +
               " with Move/Resize, keeping its start, then convert the disk again";
    return head +
           "This program cannot make that room: it neither moves nor shrinks the Windows partition, and no other "
           "partition of the disk has that much it could give up";
}

uint32_t CMbrGptConverter::PrepareEsp(UefiEspPlace* espPlace) {
    if (m_esp.kind == EspPlan::kNone) return CONVERT_OK;
    const int diskNumber = static_cast<int>(m_diskNumber);
    espPlace->startSector = uint64_t(m_esp.start / m_bytesPerSector);
    espPlace->sectorCount = uint64_t(m_esp.length / m_bytesPerSector);
    espPlace->ordinal = m_esp.ordinal;

    platform::VolumeRecord volume;
    if (m_esp.kind == EspPlan::kCreate) {
        if (!platform::AddPendingVolume(diskNumber, uint64_t(m_esp.start), uint64_t(m_esp.length), &volume)) {
            CLogWriter::Log("Convert: the new EFI system partition's space cannot be reached");
            return CONVERT_ERR_LOCATE_PARTITIONS;
        }
        m_espPendingVolume = true;
    } else if (!VolumeAt(diskNumber, m_esp.start, &volume)) {
        return CONVERT_ERR_LOCATE_PARTITIONS;
    }
    if (m_esp.kind == EspPlan::kAsItIs) {
        espPlace->volumePath = volume.name;
        return CONVERT_OK;
    }

    // FAT32 where the partition lies, then what it keeps copied back from it as it was; every byte
    // both overwrite is saved in the record first.
    {
        platform::DiskLock lock(diskNumber);
        inplace::PartitionRange range;
        inplace::FileSystemSpec spec;
        spec.fileSystem = devmodel::kFsFat32;
        spec.sectorSize = static_cast<uint32_t>(m_bytesPerSector);
        spec.hiddenSectors = uint64_t(m_esp.start / m_bytesPerSector);
        spec.clusterBytes = m_esp.clusterBytes;
        inplace::CFileSystemMaker maker(spec);
        inplace::CProtectedRange device;
        if (!lock.Held() ||
            !inplace::MakePartitionRange(diskNumber, uint64_t(m_esp.start / m_bytesPerSector),
                                         uint64_t(m_esp.length / m_bytesPerSector), &range) ||
            !device.Open(range, "Convert to GPT")) {
            return FailEsp(CONVERT_ERR_ESP_FORMAT, "the partition could not be opened for writing");
        }
        if (const int failed = maker.Format(device)) {
            CLogWriter::Log("Convert: the EFI system partition could not be formatted (%d)", failed);
            device.RollBack();
            return FailEsp(CONVERT_ERR_ESP_FORMAT, FormatFailure(failed));
        }
        device.Finish();
        std::string why;
        if (m_esp.kind == EspPlan::kFormat && m_esp.files && !espfiles::CopyBack(m_journal, range, *m_esp.files, &why))
            return FailEsp(CONVERT_ERR_ESP_COPY_BACK, why);
    }
    platform::ReloadDiskTable();
    espPlace->volumePath = volume.name;
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::FailEsp(uint32_t code, const std::string& why) {
    CLogWriter::Log("Convert: the EFI system partition's step failed (0x%X): %s", static_cast<unsigned>(code),
                    why.c_str());
    m_refusal = why;
    if (!m_journal.LastFailure().empty()) m_refusal += " (" + m_journal.LastFailure() + ")";
    return code;
}

void CMbrGptConverter::EndEspPreparation() {
    if (m_espPendingVolume) {
        platform::RemovePendingVolume(static_cast<int>(m_diskNumber), uint64_t(m_esp.start));
        m_espPendingVolume = false;
    }
}
