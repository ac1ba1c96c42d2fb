// The EFI system partition of a system disk turned from MBR into GPT: which partition becomes it
// and how, decided before anything is written, and the partition made ready for the UEFI boot
// files during the run.
//
// The partition just before Windows becomes the EFI system partition:
//  - a FAT system partition, or an empty FAT partition, as it is;
//  - a partition that holds nothing but what Windows keeps on its system partition (the BIOS boot
//    manager and store, BOOTSECT.BAK, System Volume Information, the recycle bin, a Recovery
//    folder), whatever its file system (Windows Setup makes it NTFS), is formatted FAT32 where it
//    lies; its Recovery folder is copied out beside the image first and back onto the new file
//    system after. Anything else on it (a person's files) refuses the conversion, naming it;
//  - free space just before Windows with room for one becomes a new FAT32 partition.
// With no room before Windows the refusal names the room a move of the Windows partition makes.
// Every byte the format and the copies overwrite is saved in the conversion's record first (the
// run observes the disk's file changes meanwhile), so that putting the record back, after a
// failure or at the next start after a kill, gives the old partition back byte for byte.
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "LogWriter.h"
#include "StagingFolder.h"
#include "SystemFileBase.h"
#include "SystemFileGenerator.h"
#include "WindowsFileCheck.h"
#include "platform/AtomicFile.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"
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

// What Windows keeps on its system partition, by the root entry's name, and whether it is a
// folder. The Recovery folder is copied back onto the new file system; the rest is made again
// (the boot manager and store from the installed Windows) or is the file system's own.
struct SystemEntry {
    const char* name;
    bool folder;
    bool copiedBack;
};
const SystemEntry kSystemEntries[] = {
    {"bootmgr", false, false},     {"BOOTNXT", false, false}, {"BOOTSECT.BAK", false, false},
    {"Boot", true, false},         {"Recovery", true, true},  {"System Volume Information", true, false},
    {"$RECYCLE.BIN", true, false},
};
// An NTFS volume's own files, where a listing shows them.
const char* const kNtfsMetafiles[] = {"$MFT",   "$MFTMirr", "$LogFile",    "$Volume", "$AttrDef", "$Bitmap",
                                      "$Boot",  "$BadClus", "$Secure",     "$UpCase", "$Extend",  "$Quota",
                                      "$ObjId", "$Reparse", "$RmMetadata", "$TxfLog", "$Txf",     "$Tops"};

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct RootEntry {
    std::string name;
    bool folder = false;
};

// The entries of a volume's root folder; false when it cannot be listed.
bool ListRoot(const std::string& volumeName, std::vector<RootEntry>* entries) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((volumeName + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        entries->push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}

// The files below a system partition's Boot folder that are not Windows' own, added to others as
// "Boot\fonts\x.ttf". Windows' own are the store and its logs, the boot status file, and every
// file the Windows installation keeps at the same place below Windows\Boot\PCAT or Windows\Boot
// (the sources its boot files are copied from, which stay on the Windows partition). A link, or a
// folder that cannot be listed, is not Windows' own.
void OtherBootFiles(const std::string& volumeName, const std::string& windowsName, const std::string& relative,
                    std::vector<std::string>* others, int depth = 0) {
    static const char* const kStoreFiles[] = {"BCD", "BCD.LOG", "BCD.LOG1", "BCD.LOG2", "bootstat.dat"};
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((volumeName + relative + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) others->push_back(relative);
        return;
    }
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = relative + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            others->push_back(path);
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (depth < 16)
                OtherBootFiles(volumeName, windowsName, path, others, depth + 1);
            else
                others->push_back(path);
        } else {
            bool own = false;
            if (depth == 0)
                for (const char* store : kStoreFiles) own = own || strcasecmp(name.c_str(), store) == 0;
            const std::string below = path.substr(std::string("Boot").size());  // "\memtest.exe"
            for (const char* source : {"Windows\\Boot\\PCAT", "Windows\\Boot"}) {
                if (own || windowsName.empty()) break;
                const DWORD attributes = GetFileAttributesA((windowsName + source + below).c_str());
                own = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
            }
            if (!own) others->push_back(path);
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// The first few names, in words: "Photos, notes.txt and 3 more".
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

// Free bytes of the file system holding path (its folder); 0 when it cannot be told.
uint64_t FreeBytesBeside(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(platform::FolderOfPath(path).c_str(), &vfs) != 0) return 0;
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

// Bytes of the files below a volume folder (links not followed).
uint64_t TreeBytes(const std::string& folder, int depth = 0) {
    if (depth > 32) return 0;
    uint64_t bytes = 0;
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == ".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        bytes += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? TreeBytes(folder + "\\" + name, depth + 1)
                     : (uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return bytes;
}

// Copies the folder tree from one place to another through the file calls (a volume's folder or
// a folder of this machine, each with its own separator); a link fails the copy, as it could not
// be carried. Checks every file's bytes after it is written.
bool CopyTree(const std::string& from, char fromSep, const std::string& to, char toSep, std::string* why,
              int depth = 0) {
    if (depth > 32) {
        *why = "it is nested deeper than 32 folders";
        return false;
    }
    if (!CreateDirectoryA(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *why = to + " could not be made";
        return false;
    }
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((from + fromSep + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        *why = from + " could not be read";
        return false;
    }
    bool ok = true;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string source = from + fromSep + name, target = to + toSep + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *why = source + " is a link, which the copy cannot carry";
            ok = false;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = CopyTree(source, fromSep, target, toSep, why, depth + 1);
        } else if (!CopyFileA(source.c_str(), target.c_str(), TRUE)) {
            *why = source + " could not be copied to " + target;
            ok = false;
        }
    } while (ok && FindNextFileA(find, &found));
    FindClose(find);
    return ok;
}

// Whether every file below `a` is in `b` with the same bytes (read through the file calls).
bool SameTree(const std::string& a, char aSep, const std::string& b, char bSep, std::string* why, int depth = 0) {
    if (depth > 32) return false;
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((a + aSep + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool same = true;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string left = a + aSep + name, right = b + bSep + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            same = SameTree(left, aSep, right, bSep, why, depth + 1);
            continue;
        }
        HANDLE x = CreateFileA(left.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE y = CreateFileA(right.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        same = x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE;
        std::vector<char> p(64 << 10), q(64 << 10);
        while (same) {
            DWORD m = 0, n = 0;
            same = ReadFile(x, p.data(), DWORD(p.size()), &m, nullptr) &&
                   ReadFile(y, q.data(), DWORD(q.size()), &n, nullptr) && m == n &&
                   std::memcmp(p.data(), q.data(), m) == 0;
            if (m == 0) break;
        }
        if (x != INVALID_HANDLE_VALUE) CloseHandle(x);
        if (y != INVALID_HANDLE_VALUE) CloseHandle(y);
        if (!same) *why = right + " does not hold what " + left + " holds";
    } while (same && FindNextFileA(find, &found));
    FindClose(find);
    return same;
}

}  // namespace

std::string CMbrGptConverter::PlanEsp(ConvertRecordList& records, uint32_t* code) {
    m_esp = EspPlan();
    // Where the partition is wrong the boot files cannot be located; where it lacks room, the
    // boot files cannot be written.
    *code = CONVERT_ERR_LOCATE_PARTITIONS;
    const auto noRoom = [code](std::string words) {
        *code = CONVERT_ERR_BOOT_FILES;
        return words;
    };
    auto* entry = Facet<IDiskEntry>(m_disk);
    const ConvertPartitionRecord* windows = nullptr;
    for (const ConvertPartitionRecord& r : records)
        if (r.bootFlag && !windows) windows = &r;
    if (!entry || !windows) return "the Windows partition of the disk was not found among its partitions";
    const int diskNumber = static_cast<int>(entry->GetDiskNumber());
    const int64_t sector = m_bytesPerSector;
    const int64_t windowsStart = windows->start;

    ConvertPartitionRecord* before = nullptr;
    for (ConvertPartitionRecord& r : records)
        if (r.IsPartition() && IsSystemPartitionMatch(r, false)) {
            before = &r;
            break;
        }
    const auto volumeAt = [&](int64_t offset, platform::VolumeRecord* volume) {
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == diskNumber && int64_t(v.offset) == offset && !v.offline) {
                *volume = v;
                return true;
            }
        return false;
    };
    const auto roomNeeded = [&](uint32_t cluster) {
        uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
        UefiEspPlace place;
        std::unique_ptr<IUefiSystemFileJob> job = CreateUefiJob(m_disk, status, &place);
        return status == 0 && job ? job->RoomNeeded(cluster) : 0;
    };

    if (!before) {
        // Free space just before Windows becomes the EFI system partition, when it has room.
        int64_t gapStart = MbrGptPlan::GptFirstUsable(m_bytesPerSector);
        for (const ConvertPartitionRecord& r : records)
            if (r.IsPartition() && r.End() <= windowsStart) gapStart = std::max(gapStart, r.End());
        const int64_t least = LeastEspBytes(sector);
        const int64_t alignedStart = (gapStart + kMiB - 1) / kMiB * kMiB;
        const int64_t room = windowsStart > alignedStart ? windowsStart - alignedStart : 0;
        if (room < least) {
            const int64_t missing = (least - room + kMiB - 1) / kMiB;
            return "no partition lies just before the Windows partition to become the EFI system partition, and the "
                   "free space there (" +
                   std::to_string(room / kMiB) + " MiB) is less than the " + std::to_string(least / kMiB) +
                   " MiB one needs. Move the Windows partition" +
                   (windows->driveLetter ? std::string(" (") + windows->driveLetter + ":)" : std::string()) +
                   " right by at least " + std::to_string(missing) +
                   " MiB with Move/Resize, then convert the disk again";
        }
        // Placed against Windows, aligned to a MiB, with what is left of the space before it.
        const int64_t length = std::min(room, kLargestNewEsp);
        int64_t start = (windowsStart - length) / kMiB * kMiB;
        if (start < alignedStart) start = alignedStart;
        ConvertPartitionRecord esp;
        esp.start = start;
        esp.length = windowsStart - start;
        esp.bytesPerSector = m_bytesPerSector;
        esp.fileSystem = devmodel::kFsFat32;
        esp.systemFlag = 1;  // it holds the boot manager once the run is done
        m_esp.kind = EspPlan::kCreate;
        m_esp.start = esp.start;
        m_esp.length = esp.length;
        m_esp.clusterBytes = EspClusterBytes(esp.length, sector);
        const uint64_t needed = roomNeeded(m_esp.clusterBytes);
        const uint64_t free = FatFreeBytes(esp.length, m_esp.clusterBytes, sector);
        if (needed > free)
            return noRoom("the free space just before the Windows partition (" + std::to_string(esp.length / kMiB) +
                          " MiB) would hold " + MbrGptPlan::DescribeBytes(free) +
                          " as an EFI system partition and the UEFI boot files and store "
                          "need " +
                          MbrGptPlan::DescribeBytes(needed) + " there");
        esp.usedSectors = needed / uint64_t(sector);
        records.insert(std::upper_bound(records.begin(), records.end(), esp,
                                        [](const ConvertPartitionRecord& a, const ConvertPartitionRecord& b) {
                                            return a.start < b.start;
                                        }),
                       esp);
    } else {
        m_esp.start = before->start;
        m_esp.length = before->length;
        m_esp.formerFileSystem = before->fileSystem;
        platform::VolumeRecord volume;
        std::vector<RootEntry> root;
        if (!volumeAt(before->start, &volume) || !ListRoot(volume.name, &root))
            return MbrGptPlan::DescribeRecord(*before) +
                   " before the Windows partition holds no file system that can be read, so what it holds cannot be "
                   "told; it cannot become the EFI system partition";
        // What the partition holds besides what Windows keeps on its system partition.
        platform::VolumeRecord windowsVolume;
        const std::string windowsName = volumeAt(windowsStart, &windowsVolume) ? windowsVolume.name : std::string();
        std::vector<std::string> foreign;
        for (const RootEntry& e : root) {
            const SystemEntry* known = nullptr;
            for (const SystemEntry& s : kSystemEntries)
                if (SameName(e.name, s.name) && s.folder == e.folder) known = &s;
            bool metafile = false;
            for (const char* m : kNtfsMetafiles) metafile = metafile || SameName(e.name, m);
            // Windows' boot folder holds the store its boot manager reads.
            if (known && SameName(e.name, "Boot") &&
                sysfiles::CheckVolumeFile(volume.name + "Boot\\BCD", true).state != sysfiles::FileState::kUsable)
                known = nullptr;
            if (!known && !metafile) foreign.push_back(e.name);
            // Beside it, only what Windows copied there from its own boot files.
            if (known && SameName(e.name, "Boot")) OtherBootFiles(volume.name, windowsName, e.name, &foreign);
            if (known && known->copiedBack) m_esp.copiedBack.push_back(e.name);
        }
        const bool fat = before->fileSystem >= devmodel::kFsFat12 && before->fileSystem <= devmodel::kFsFat32;
        if (fat && (before->systemFlag || foreign.empty())) {
            // A FAT system partition (or one holding nothing of a person's) takes the UEFI boot
            // files beside what it holds.
            m_esp.kind = EspPlan::kAsItIs;
            m_esp.copiedBack.clear();
            const std::string room = MissingBootRoom(*before);
            if (!room.empty()) return noRoom(room);
        } else {
            if (!foreign.empty())
                return MbrGptPlan::DescribeRecord(*before) + " before the Windows partition holds " + Names(foreign) +
                       (fat ? ", and it is not the system partition"
                            : ": to become the EFI system partition it would be formatted FAT32, and these would be "
                              "lost") +
                       ". Move them to another partition, then convert the disk again";
            if (before->fileSystem != devmodel::kFsNtfs)
                return MbrGptPlan::DescribeRecord(*before) +
                       " before the Windows partition holds a file system that is neither FAT nor NTFS, and cannot "
                       "become the EFI system partition";
            m_esp.kind = EspPlan::kFormat;
            m_esp.clusterBytes = EspClusterBytes(before->length, sector);
            const uint64_t leastFat32 = inplace::LimitsOf(devmodel::kFsFat32, uint32_t(sector)).minBytes;
            if (uint64_t(before->length) < leastFat32)
                return MbrGptPlan::DescribeRecord(*before) +
                       " before the Windows partition would have to be formatted FAT32 to become the EFI system "
                       "partition, and it is smaller than the " +
                       std::to_string(leastFat32 >> 20) + " MiB a FAT32 file system needs";
            uint64_t copied = 0, copiedRoom = 0;
            for (const std::string& name : m_esp.copiedBack) {
                copied += TreeBytes(volume.name + name);
                copiedRoom += CGenSystemFileBase::TreeRoom(sysfiles::Widen(volume.name + name), m_esp.clusterBytes);
            }
            const uint64_t needed = roomNeeded(m_esp.clusterBytes) + copiedRoom;
            const uint64_t free = FatFreeBytes(before->length, m_esp.clusterBytes, sector);
            if (needed > free)
                return noRoom(
                    MbrGptPlan::DescribeRecord(*before) + ", which becomes the EFI system partition, would hold " +
                    MbrGptPlan::DescribeBytes(free) + " once formatted FAT32, and the UEFI boot files and store" +
                    (m_esp.copiedBack.empty() ? std::string() : " with its " + Names(m_esp.copiedBack) + " folder") +
                    " need " + MbrGptPlan::DescribeBytes(needed) + " there");
            // Beside the image: the folders copied back while the partition is formatted, and what
            // the format and the copies overwrite, kept in the record until the run is done.
            platform::DiskRecord disk;
            if (platform::FindDisk(diskNumber, &disk)) {
                const uint64_t keep =
                    2 * copied + needed + 2 * (uint64_t(before->length) / m_esp.clusterBytes * 4) + (64ull << 20);
                const uint64_t room = FreeBytesBeside(disk.imagePath);
                if (room < keep)
                    return noRoom(
                        "the folder of the disk's image has " + MbrGptPlan::DescribeBytes(room) +
                        " free, and formatting " + MbrGptPlan::DescribeRecord(*before) +
                        " as the EFI system partition needs " + MbrGptPlan::DescribeBytes(keep) +
                        " there for the files it copies back and the old contents it keeps until the conversion is "
                        "done");
            }
            before->fileSystem = devmodel::kFsFat32;
            before->usedSectors = (needed + copied) / uint64_t(sector);
            std::memset(before->label, 0, sizeof before->label);
        }
    }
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

uint32_t CMbrGptConverter::PrepareEsp(UefiEspPlace* espPlace) {
    if (m_esp.kind != EspPlan::kFormat && m_esp.kind != EspPlan::kCreate) return CONVERT_OK;
    const int diskNumber = static_cast<int>(m_diskNumber);
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return CONVERT_ERR_LOCATE_PARTITIONS;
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
    } else {
        bool found = false;
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == diskNumber && int64_t(v.offset) == m_esp.start) {
                volume = v;
                found = true;
            }
        if (!found) return CONVERT_ERR_LOCATE_PARTITIONS;
    }

    // The folders to keep, copied out beside the image while the partition is formatted.
    const std::string staging = (::access(disk.imagePath.c_str(), F_OK) == 0 &&
                                 [&] {
                                     struct stat st {};
                                     return ::stat(disk.imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                                 }())
                                    ? disk.imagePath + ".to-esp"
                                    : platform::DisksFolder() + "/disk" + std::to_string(diskNumber) + ".to-esp";
    copyfiles::CStagingFolder folder;
    if (!m_esp.copiedBack.empty()) {
        QString why;
        if (!folder.Make(QString::fromStdString(staging), &why)) {
            CLogWriter::Log("Convert: %s", why.toUtf8().constData());
            return CONVERT_ERR_BOOT_FILES;
        }
        m_espStaging = staging;
        for (const std::string& name : m_esp.copiedBack) {
            std::string why2;
            if (!CopyTree(volume.name + name, '\\', staging + "/" + name, '/', &why2) ||
                !SameTree(volume.name + name, '\\', staging + "/" + name, '/', &why2)) {
                CLogWriter::Log("Convert: the %s folder could not be kept aside: %s", name.c_str(), why2.c_str());
                return CONVERT_ERR_BOOT_FILES;
            }
        }
    }

    // FAT32 where the partition lies, every byte it overwrites saved in the record first.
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
            CLogWriter::Log("Convert: the EFI system partition's range cannot be opened for its format");
            return CONVERT_ERR_BOOT_FILES;
        }
        if (const int failed = maker.Format(device)) {
            CLogWriter::Log("Convert: the EFI system partition could not be formatted (%d)", failed);
            device.RollBack();
            return CONVERT_ERR_BOOT_FILES;
        }
        device.Finish();
    }
    platform::ReloadDiskTable();
    espPlace->volumePath = volume.name;

    // The folders kept, back onto the new file system, and checked.
    for (const std::string& name : m_esp.copiedBack) {
        std::string why;
        if (!CopyTree(staging + "/" + name, '/', volume.name + name, '\\', &why) ||
            !SameTree(staging + "/" + name, '/', volume.name + name, '\\', &why)) {
            CLogWriter::Log("Convert: the %s folder could not be copied back: %s", name.c_str(), why.c_str());
            return CONVERT_ERR_BOOT_FILES;
        }
    }
    folder.Keep();  // removed by EndEspPreparation once the record no longer needs it
    return CONVERT_OK;
}

void CMbrGptConverter::EndEspPreparation(bool staging) {
    if (m_espPendingVolume) {
        platform::RemovePendingVolume(static_cast<int>(m_diskNumber), uint64_t(m_esp.start));
        m_espPendingVolume = false;
    }
    if (!staging || m_espStaging.empty() || m_journal.IsSaved()) return;
    if (!copyfiles::RemoveTreeNoFollow(m_espStaging))
        CLogWriter::Log("Convert: the staging folder %s could not be removed", m_espStaging.c_str());
    m_espStaging.clear();
}
