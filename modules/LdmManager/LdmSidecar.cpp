/*
 * Builds volume records for dynamic disks from their sidecar keys and their partition tables. For
 * each dynamic disk, the partitions read from its table are matched to sidecar sections by byte
 * offset, and each becomes an extent of the volume its identifier names. The first extent met for
 * an identifier fills the volume's record; later ones, even from other disks, only add themselves.
 * The type default and the total length wait for a last pass, when all extents are known.
 */
#include "LdmSidecar.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

// Case does not matter, so "ntfs" gives 4, and plain "FAT" shares code 2 with FAT16.
int FileSystemCodeOf(const std::string& name) {
    struct Row {
        const char* name;
        int code;
    };
    static const Row rows[] = {{"FAT12", 1}, {"FAT16", 2}, {"FAT", 2},   {"FAT32", 3}, {"NTFS", 4},
                               {"EXT2", 5},  {"EXT3", 6},  {"EXT4", 22}, {"ReFS", 13}, {"exFAT", 8}};
    for (const Row& row : rows)
        if (strcasecmp(row.name, name.c_str()) == 0) return row.code;
    return 255;
}

namespace {
// The partitions of a disk's table (containers left out), in sectors.
std::vector<platform::PartitionRecord> PartitionsOf(const platform::DiskRecord& disk) {
    // An image that cannot be opened, has no size or has no readable layout gives an empty list,
    // so its disk simply adds no extents. The container test counts only for MBR tables, where
    // mbrType carries meaning.
    std::vector<platform::PartitionRecord> out;
    int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return out;
    int64_t size = platform::DiskImageSize(fd);
    platform::DiskLayout layout;
    if (size > 0) {
        platform::FileSectorDevice device(fd, disk.sectorSize, uint64_t(size));
        if (platform::ReadDiskLayout(device, &layout) == ERROR_SUCCESS)
            for (const platform::PartitionRecord& p : layout.partitions)
                if (p.sectorCount > 0 && !(layout.style == PARTITION_STYLE_MBR && IsContainerPartition(p.mbrType)))
                    out.push_back(p);
    }
    ::close(fd);
    return out;
}
}  // namespace

std::vector<DeclaredVolume> ReadSidecarVolumes() {
    std::vector<DeclaredVolume> out;
    // Indices rather than pointers, since out may move its elements when it grows.
    std::map<std::string, size_t> byId;  // identifier text -> index in out
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        if (!disk.dynamic) continue;
        platform::IniFile sidecar;
        sidecar.Load(disk.sidecarPath);
        for (const platform::PartitionRecord& p : PartitionsOf(disk)) {
            // With 512-byte sectors, a partition at sector 2048 is described by the section
            // "Volume@1048576".
            const uint64_t offset = p.startLba * disk.sectorSize;
            const std::string section = "Volume@" + std::to_string(offset);
            GUID id{};
            if (!platform::GuidFromString(sidecar.Value(section, "LdmVolume"), &id) &&
                !platform::GuidFromString(sidecar.Value(section, "Guid"), &id)) {
                // A stable identifier of its own: disk number and offset.
                id.Data1 = 0x1D300000u | uint32_t(disk.number & 0xFFFF);
                std::memcpy(id.Data4, &offset, 8);
            }
            const std::string idText = platform::GuidToString(id);
            auto found = byId.find(idText);
            if (found == byId.end()) {
                found = byId.emplace(idText, out.size()).first;
                out.emplace_back();
                DeclaredVolume& d = out.back();
                uint8_t* r = d.record.data();
                std::memcpy(r + kRecVolumeId, &id, 16);
                WriteU32(r + kRecFlags, kFlagLdm2);
                WriteU32(r + kRecFileSystem, uint32_t(FileSystemCodeOf(sidecar.Value(section, "FileSystem"))));
                const std::string letter = sidecar.Value(section, "Letter");
                if (!letter.empty() && std::isalpha(static_cast<unsigned char>(letter[0])))
                    r[kRecDriveLetter] = uint8_t(std::toupper(static_cast<unsigned char>(letter[0])));
                const std::string label = sidecar.Value(section, "Label");
                // At most 258 bytes of the label are copied into the zeroed record.
                std::memcpy(r + kRecLabel, label.c_str(), std::min<size_t>(label.size(), 258));
                const int64_t cluster = sidecar.IntValue(section, "ClusterBytes", 4096);
                WriteU32(r + kRecClusterBytes, uint32_t(cluster));
                // A 4096-byte cluster on 512-byte sectors gives 8; the max keeps a sector size of
                // 0 from dividing by zero.
                WriteU32(r + kRecSectorsPerCluster, uint32_t(cluster / std::max<uint32_t>(1, disk.sectorSize)));
                WriteI64(r + kRecUsedBytes, std::max<int64_t>(0, sidecar.IntValue(section, "UsedBytes", 0)));
                const int64_t type = sidecar.IntValue(section, "LdmType", 0);
                WriteU32(r + kRecVolumeType, uint32_t(type));
                const int64_t number = sidecar.IntValue(section, "LdmNumber", 0);
                if (number > 0) {
                    WriteU32(r + kRecNumber, uint32_t(number));
                    WriteU32(r + kRecFlags, kFlagLdm2 | kFlagNumber);
                }
                // This must follow the number's write above, which replaces the whole flags word;
                // here the flag is added to what is there.
                if (type == 6) WriteU32(r + kRecFlags, ReadU32(r + kRecFlags) | kFlagLdm);
            }
            DeclaredVolume& d = out[found->second];
            d.extents.push_back(MakeExtent(disk.number, int64_t(offset), int64_t(p.sectorCount * disk.sectorSize)));
        }
    }
    for (DeclaredVolume& d : out) {
        uint8_t* r = d.record.data();
        // Type 0 means that no LdmType was declared, so the count of extents decides.
        if (ReadU32(r + kRecVolumeType) == 0) WriteU32(r + kRecVolumeType, d.extents.size() > 1 ? 3 : 7);
        int64_t total = 0;
        for (const Extent& e : d.extents) total += ReadI64(e.data() + kExtLength);
        WriteI64(r + kRecValue, total);
    }
    return out;
}

}  // namespace ldm
