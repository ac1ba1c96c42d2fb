// What a partition that a conversion to MBR leaves out holds, for its confirmation: the files
// and folders of its root with their bytes, told apart into Windows' boot files (which the BIOS
// boot files written to the Windows partition replace on a system disk) and what is lost.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "CommonMbrGptConvertInternal.h"
#include "DiskStyleConversion.h"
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

}  // namespace

void ReadDroppedContents(const std::string& volumePath, bool systemDisk, DiskStylePlanDropped* dropped) {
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
        // ones are of no use to a BIOS start; what else \EFI holds (another system's loader) is lost.
        if (systemDisk && (Named(e.name, "bootmgr") || Named(e.name, "Boot"))) {
            dropped->holdsReplacedBootFiles = true;
            continue;
        }
        if (systemDisk && e.folder && !e.link && Named(e.name, "EFI")) {
            std::vector<Found> inside;
            if (List(top + e.name, &inside)) {
                for (const Found& sub : inside) {
                    if (sub.folder && (Named(sub.name, "Microsoft") || Named(sub.name, "Boot")))
                        dropped->holdsReplacedBootFiles = true;
                    else
                        keep(top + e.name + "\\", sub, e.name + "\\" + sub.name);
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
