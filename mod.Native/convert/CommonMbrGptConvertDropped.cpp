// What a partition that a conversion to MBR leaves out holds, for its confirmation: the files
// and folders of its root with their bytes, told apart into Windows' boot files (which the BIOS
// boot files written to the Windows partition replace on a system disk), known by what they hold,
// and what is lost.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "CommonMbrGptConvertInternal.h"
#include "DiskStyleConversion.h"
#include "VolumeFileBytes.h"
#include "platform/WinFile.h"

namespace convert_detail {

namespace {

// A walk counts no deeper than this and no more entries than this; beyond, its bytes are a
// lower bound.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxEntries = 100000;

struct Found {
    std::string name;
    bool folder = false;
    bool link = false;  // a reparse point: listed, never entered
    uint64_t bytes = 0;
};

std::string Slashed(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// The entries of one folder ("." and ".." left out); false when it cannot be listed.
bool List(const std::string& folder, std::vector<Found>* out) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((Slashed(folder) + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, "..")) continue;
        Found f;
        f.name = data.cFileName;
        f.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        f.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        f.bytes = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out->push_back(f);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
}

// The bytes of the files below a folder; *cut when the walk stopped before its end.
uint64_t TreeBytes(const std::string& folder, int depth, size_t* budget, bool* cut) {
    if (depth > kMaxDepth || *budget == 0) {
        *cut = true;
        return 0;
    }
    std::vector<Found> entries;
    if (!List(folder, &entries)) {
        *cut = true;
        return 0;
    }
    uint64_t bytes = 0;
    for (const Found& e : entries) {
        if (*budget == 0) {
            *cut = true;
            break;
        }
        --*budget;
        if (!e.folder)
            bytes += e.bytes;
        else if (!e.link)
            bytes += TreeBytes(Slashed(folder) + e.name, depth + 1, budget, cut);
    }
    return bytes;
}

bool Named(const std::string& name, const char* what) { return strcasecmp(name.c_str(), what) == 0; }

// Whether the file at `path` holds byte for byte what the installed Windows keeps at `own`.
bool SameAsWindows(const std::string& path, const std::string& own, uint64_t bytes) {
    const QByteArray theirs = volumebytes::FileHash(own, int64_t(bytes));
    return !theirs.isEmpty() && theirs == volumebytes::FileHash(path, int64_t(bytes));
}

// Whether a file of a boot folder is Windows' own, by its bytes: `below` is its path inside that
// folder, `path` its whole path, `bytes` its size.
using OwnFile = std::function<bool(const std::string& below, const std::string& path, uint64_t bytes)>;

// Whether `name` is `prefix` followed by a path; *rest gets that path.
bool Below(const std::string& name, const char* prefix, std::string* rest) {
    const size_t n = std::strlen(prefix);
    if (name.size() <= n || strncasecmp(name.c_str(), prefix, n) != 0) return false;
    *rest = name.substr(n);
    return true;
}

bool StoreLog(const std::string& name) {
    return Named(name, "BCD.LOG") || Named(name, "BCD.LOG1") || Named(name, "BCD.LOG2");
}

// The store beside a log at `path` (BCD in the log's folder).
std::string StoreBeside(const std::string& path) { return path.substr(0, path.rfind('\\') + 1) + "BCD"; }

// What a BIOS start left in \Boot: the boot store and its logs (each judged by its bytes) and
// files byte for byte the installed Windows' own below Windows\Boot\PCAT or Windows\Boot.
bool BiosBootFile(const std::string& windowsVolume, const std::string& below, const std::string& path, uint64_t bytes) {
    if (Named(below, "BCD") && volumebytes::IsBootStore(path)) return true;
    if (StoreLog(below) && volumebytes::IsLogOfBootStore(path, int64_t(bytes), StoreBeside(path))) return true;
    for (const char* folder : {"Windows\\Boot\\PCAT\\", "Windows\\Boot\\"})
        if (!windowsVolume.empty() && SameAsWindows(path, windowsVolume + folder + below, bytes)) return true;
    return false;
}

// What a UEFI start keeps in \EFI\Microsoft: its stores (Boot's and Recovery's) and their logs, each
// by its bytes, and below Boot files byte for byte the installed Windows' own at the matching
// place below Windows\Boot\EFI (or Windows\Boot\Fonts and Windows\Boot\Resources, which its
// Fonts and Resources are copied from).
bool UefiMicrosoftFile(const std::string& windowsVolume, const std::string& below, const std::string& path,
                       uint64_t bytes) {
    std::string name;
    if (Below(below, "Boot\\", &name) || Below(below, "Recovery\\", &name)) {
        if (Named(name, "BCD") && volumebytes::IsBootStore(path)) return true;
        if (StoreLog(name) && volumebytes::IsLogOfBootStore(path, int64_t(bytes), StoreBeside(path))) return true;
    }
    if (windowsVolume.empty() || !Below(below, "Boot\\", &name)) return false;
    if (SameAsWindows(path, windowsVolume + "Windows\\Boot\\EFI\\" + name, bytes)) return true;
    std::string rest;
    return (Below(name, "Fonts\\", &rest) &&
            SameAsWindows(path, windowsVolume + "Windows\\Boot\\Fonts\\" + rest, bytes)) ||
           (Below(name, "Resources\\", &rest) &&
            SameAsWindows(path, windowsVolume + "Windows\\Boot\\Resources\\" + rest, bytes));
}

// What \EFI\Boot holds for a UEFI start: the fallback loader, byte for byte the installed Windows'
// boot manager (Windows\Boot\EFI\bootmgfw.efi, which it is a copy of).
bool UefiFallbackFile(const std::string& windowsVolume, const std::string& below, const std::string& path,
                      uint64_t bytes) {
    return (Named(below, "bootx64.efi") || Named(below, "bootia32.efi") || Named(below, "bootaa64.efi")) &&
           !windowsVolume.empty() && SameAsWindows(path, windowsVolume + "Windows\\Boot\\EFI\\bootmgfw.efi", bytes);
}

// Sorts what a boot folder holds (`boot`, a path from the root such as "Boot" or "EFI\\Microsoft";
// `relative` below it, ending in '\\' or empty): Windows' own files (`own`) are replaced; anything
// else is lost, each file named on its own.
void SortBootFolder(const std::string& top, const std::string& boot, const std::string& relative, const OwnFile& own,
                    int depth, size_t* budget, bool* replaced, std::vector<DiskStylePlanDroppedEntry>* lost) {
    const std::string shown = boot + "\\" + relative;
    std::vector<Found> entries;
    if (depth > kMaxDepth || *budget == 0 || !List(top + shown, &entries)) {
        DiskStylePlanDroppedEntry entry;
        entry.name = shown.substr(0, shown.size() - 1);
        entry.folder = entry.bytesAtLeast = true;
        lost->push_back(entry);
        return;
    }
    for (const Found& e : entries) {
        if (*budget == 0) {  // the rest of the folder is not looked at: lost, at least
            DiskStylePlanDroppedEntry entry;
            entry.name = shown.substr(0, shown.size() - 1);
            entry.folder = entry.bytesAtLeast = true;
            lost->push_back(entry);
            break;
        }
        --*budget;
        const std::string below = relative + e.name, path = top + boot + "\\" + below;
        if (e.folder && !e.link) {
            SortBootFolder(top, boot, below + "\\", own, depth + 1, budget, replaced, lost);
            continue;
        }
        if (!e.folder && own(below, path, e.bytes)) {
            *replaced = true;
            continue;
        }
        DiskStylePlanDroppedEntry entry;
        entry.name = boot + "\\" + below;
        entry.folder = e.folder;
        entry.bytes = e.folder ? 0 : e.bytes;
        lost->push_back(entry);
    }
}

}  // namespace

void ReadDroppedContents(const std::string& volumePath, bool systemDisk, const std::string& windowsVolume,
                         DiskStylePlanDropped* dropped) {
    std::vector<Found> root;
    if (volumePath.empty() || !List(volumePath, &root)) return;
    dropped->holdsFiles = !root.empty();
    size_t budget = kMaxEntries;
    std::vector<DiskStylePlanDroppedEntry> lost;
    const auto keep = [&](const std::string& folder, const Found& e, const std::string& name) {
        DiskStylePlanDroppedEntry entry;
        entry.name = name;
        entry.folder = e.folder;
        entry.bytes = e.folder ? (e.link ? 0 : TreeBytes(folder + e.name, 1, &budget, &entry.bytesAtLeast)) : e.bytes;
        lost.push_back(entry);
    };
    const std::string top = Slashed(volumePath);
    for (const Found& e : root) {
        // On a system disk Windows' BIOS boot files go to the Windows partition anew, and its UEFI
        // ones are of no use to a BIOS start; what else \EFI holds (another system's loader, a
        // person's file, even below \EFI\Microsoft) is lost. Each file counts as Windows' own only
        // by its bytes.
        if (systemDisk && !e.folder && Named(e.name, "bootmgr") && !windowsVolume.empty() &&
            SameAsWindows(top + e.name, windowsVolume + "Windows\\Boot\\PCAT\\bootmgr", e.bytes)) {
            dropped->holdsReplacedBootFiles = true;
            continue;
        }
        using namespace std::placeholders;
        if (systemDisk && e.folder && !e.link && Named(e.name, "Boot")) {
            SortBootFolder(top, e.name, "", std::bind(BiosBootFile, windowsVolume, _1, _2, _3), 1, &budget,
                           &dropped->holdsReplacedBootFiles, &lost);
            continue;
        }
        if (systemDisk && e.folder && !e.link && Named(e.name, "EFI")) {
            std::vector<Found> inside;
            if (List(top + e.name, &inside)) {
                for (const Found& sub : inside) {
                    const std::string name = e.name + "\\" + sub.name;
                    if (sub.folder && !sub.link && Named(sub.name, "Microsoft"))
                        SortBootFolder(top, name, "", std::bind(UefiMicrosoftFile, windowsVolume, _1, _2, _3), 2,
                                       &budget, &dropped->holdsReplacedBootFiles, &lost);
                    else if (sub.folder && !sub.link && Named(sub.name, "Boot"))
                        SortBootFolder(top, name, "", std::bind(UefiFallbackFile, windowsVolume, _1, _2, _3), 2,
                                       &budget, &dropped->holdsReplacedBootFiles, &lost);
                    else
                        keep(top + e.name + "\\", sub, name);
                }
                continue;
            }
        }
        keep(top, e, e.name);
    }
    std::stable_sort(
        lost.begin(), lost.end(),
        [](const DiskStylePlanDroppedEntry& a, const DiskStylePlanDroppedEntry& b) { return a.bytes > b.bytes; });
    for (size_t i = 0; i < lost.size(); ++i) {
        if (i < DiskStylePlanDropped::kListed) {
            dropped->lost.push_back(lost[i]);
        } else {
            ++dropped->unlistedCount;
            dropped->unlistedBytes += lost[i].bytes;
            dropped->unlistedAtLeast = dropped->unlistedAtLeast || lost[i].bytesAtLeast;
        }
    }
}

}  // namespace convert_detail
