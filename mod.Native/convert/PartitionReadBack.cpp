#include "PartitionReadBack.h"

#include <cstring>
#include <vector>

#include "IVolumeFiles.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/PartitionRange.h"

namespace readback {

namespace {

// The file system a boot sector names, as its own bytes say: "NTFS", "FAT" or empty.
std::string NamedFileSystem(const uint8_t* sector) {
    if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) return "NTFS";
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::string();
    if (std::memcmp(sector + 0x36, "FAT12   ", 8) == 0 || std::memcmp(sector + 0x36, "FAT16   ", 8) == 0 ||
        std::memcmp(sector + 0x52, "FAT32   ", 8) == 0)
        return "FAT";
    return std::string();
}

// Lists the folder and every folder below it; false with *why at the first that does not list.
// Links are listed, never followed; depth bounds a loop a damaged file system may hold.
bool ListAll(volfs::IVolumeFiles& files, const volfs::FsPath& folder, int depth, std::string* why) {
    std::vector<volfs::FsEntry> entries;
    const volfs::FsStatus status = files.List(folder, &entries);
    if (status != volfs::FsStatus::Ok) {
        std::string where = "/";
        for (const std::string& name : folder) where += name + "/";
        *why = "its folder " + where + " cannot be listed (" + volfs::StatusText(status) + ")";
        return false;
    }
    if (depth >= 256) return true;
    for (const volfs::FsEntry& e : entries) {
        if (!e.folder || e.link) continue;
        volfs::FsPath below = folder;
        below.push_back(e.name);
        if (!ListAll(files, below, depth + 1, why)) return false;
    }
    return true;
}

}  // namespace

bool ReadsAsItsFileSystem(int diskNumber, uint64_t firstSector, uint64_t sectorCount, std::string* why) {
    inplace::PartitionRange range;
    inplace::CReadOnlyRange device;
    if (!inplace::MakePartitionRange(diskNumber, firstSector, sectorCount, &range) || !device.Open(range)) {
        *why = "it cannot be read";
        return false;
    }
    std::vector<uint8_t> first(range.sectorSize);
    if (range.sectorSize < 512 || !device.ReadAt(0, first.data(), first.size())) {
        *why = "its first sector cannot be read";
        return false;
    }
    const std::string named = NamedFileSystem(first.data());
    if (named.empty()) return true;
    std::string reason;
    std::unique_ptr<volfs::IVolumeFiles> files = volfs::OpenVolumeFiles(device, false, &reason);
    if (!files) {
        *why = "it does not read as " + named + " (" + reason + ")";
        return false;
    }
    std::string listed;
    if (!ListAll(*files, {}, 0, &listed)) {
        *why = "it does not read whole as " + files->FileSystem() + ": " + listed;
        return false;
    }
    return true;
}

}  // namespace readback
