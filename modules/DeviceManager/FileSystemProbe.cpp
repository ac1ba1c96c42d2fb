#include "FileSystemProbe.h"

#include <blkid.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceItems.h"
#include "FsLayouts.h"

namespace dm {

namespace {
using fsmaps::Le16;
using fsmaps::Le32;

// The FAT is scanned only when FSInfo gives no count; beyond this size it is not read.
constexpr int64_t kMaxFatScanBytes = 64ll * 1024 * 1024;

std::string LookUp(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data) return {};
    return std::string(data, strnlen(data, length));
}
}  // namespace

// Only the file systems the model can name are probed (libblkid's names): each is found from
// its first sectors, so a probe reads a few KiB at any partition size. libblkid's other
// probes are not run: some read far more (four 256 KiB labels for a ZFS member, at the start
// and at the end of the partition); what they would find shows as "Other" or "Unformatted".
const char* const kProbedTypes[] = {"vfat", "exfat",   "ntfs", "ext2",      "ext3",
                                    "ext4", "ext4dev", "ReFS", "BitLocker", nullptr};

FileSystemProbe::FileSystemProbe(int fd, unsigned sectorSize) : m_fd(fd), m_sectorSize(sectorSize) {
    m_probe = blkid_new_probe();
    if (m_probe) {
        blkid_probe_enable_partitions(m_probe, 0);
        blkid_probe_enable_superblocks(m_probe, 1);
        blkid_probe_set_superblocks_flags(m_probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        blkid_probe_filter_superblocks_type(m_probe, BLKID_FLTR_ONLYIN, const_cast<char**>(kProbedTypes));
    }
}

FileSystemProbe::~FileSystemProbe() {
    if (m_probe) blkid_free_probe(m_probe);
}

int FileSystemProbe::CodeOfType(const std::string& type, const std::string& version) {
    if (type == "vfat") {
        if (version == "FAT12") return devmodel::kFsFat12;
        if (version == "FAT16") return devmodel::kFsFat16;
        return devmodel::kFsFat32;
    }
    if (type == "ntfs") return devmodel::kFsNtfs;
    if (type == "ext2") return devmodel::kFsExt2;
    if (type == "ext3") return devmodel::kFsExt3;
    if (type == "ext4" || type == "ext4dev") return devmodel::kFsExt4;
    if (type == "ReFS") return devmodel::kFsReFS;
    if (type == "BitLocker") return devmodel::kFsBitLocker;
    if (type.empty()) return devmodel::kFsNotRecognized;
    return devmodel::kFsOther;
}

int FileSystemProbe::CodeOfName(const std::string& name) {
    struct Row {
        const char* name;
        int code;
    };
    static const Row rows[] = {{"FAT12", devmodel::kFsFat12}, {"FAT16", devmodel::kFsFat16},
                               {"FAT", devmodel::kFsFat16},   {"FAT32", devmodel::kFsFat32},
                               {"NTFS", devmodel::kFsNtfs},   {"EXT2", devmodel::kFsExt2},
                               {"EXT3", devmodel::kFsExt3},   {"EXT4", devmodel::kFsExt4},
                               {"ReFS", devmodel::kFsReFS},   {"exFAT", devmodel::kFsOther}};
    for (const Row& row : rows)
        if (strcasecmp(row.name, name.c_str()) == 0) return row.code;
    return devmodel::kFsNotRecognized;
}

bool FileSystemProbe::ReadAt(int64_t offset, void* buffer, size_t size) const {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(m_fd, out, size, offset);
        if (n <= 0) return false;
        out += n;
        offset += n;
        size -= size_t(n);
    }
    return true;
}

ProbeResult FileSystemProbe::Probe(int64_t offset, int64_t size) {
    ProbeResult result;
    if (!m_probe || offset < 0 || size <= 0) return result;
    if (blkid_probe_set_device(m_probe, m_fd, offset, size) != 0) return result;
    blkid_probe_set_sectorsize(m_probe, m_sectorSize);
    if (blkid_do_safeprobe(m_probe) != 0) return result;  // nothing, ambiguous or unreadable

    result.type = LookUp(m_probe, "TYPE");
    if (result.type.empty()) return result;
    result.found = true;
    result.fsCode = CodeOfType(result.type, LookUp(m_probe, "VERSION"));
    result.label = LookUp(m_probe, "LABEL");
    result.hasLabel = !result.label.empty();

    if (result.type == "vfat")
        ReadFat(offset, size, &result);
    else if (result.type.rfind("ext", 0) == 0)
        ReadExt(offset, &result);
    else if (result.type == "ntfs")
        ReadNtfs(offset, size, &result);
    else if (result.type == "exfat")
        ReadExFat(offset, &result);
    return result;
}

void FileSystemProbe::ReadFat(int64_t offset, int64_t size, ProbeResult* result) const {
    uint8_t boot[512];
    fsmaps::FatGeometry g;
    if (!ReadAt(offset, boot, sizeof(boot)) || !fsmaps::ReadFatGeometry(boot, size, &g)) return;
    result->clusterBytes = uint32_t(g.ClusterBytes());

    int64_t freeClusters = -1;
    if (g.bits == 32) {  // the FSInfo count when it is believable
        const uint32_t infoSector = Le16(boot + 48);
        uint8_t info[512];
        if (infoSector > 0 && infoSector < g.reservedSectors &&
            ReadAt(offset + int64_t(infoSector) * g.bytesPerSector, info, sizeof(info)) && Le32(info) == 0x41615252 &&
            Le32(info + 484) == 0x61417272) {
            uint32_t count = Le32(info + 488);
            if (count != 0xFFFFFFFFu && count <= g.clusters) freeClusters = count;
        }
    }
    if (freeClusters < 0) {
        const int64_t fatBytes = int64_t(g.fatSectors) * g.bytesPerSector;
        if (fatBytes > kMaxFatScanBytes) return;
        std::vector<uint8_t> fat(static_cast<size_t>(fatBytes));
        if (!ReadAt(offset + int64_t(g.reservedSectors) * g.bytesPerSector, fat.data(), fat.size())) return;
        freeClusters = 0;
        for (uint64_t c = 2; c < g.clusters + 2; ++c)
            if (fsmaps::FatEntry(fat.data(), fat.size(), g.bits, c) == 0) ++freeClusters;
    }
    result->usedBytes =
        int64_t(g.FirstDataSector() * g.bytesPerSector + (g.clusters - uint64_t(freeClusters)) * g.ClusterBytes());
}

void FileSystemProbe::ReadExt(int64_t offset, ProbeResult* result) const {
    uint8_t sb[1024];
    if (!ReadAt(offset + 1024, sb, sizeof(sb)) || Le16(sb + 56) != 0xEF53) return;
    const uint32_t logBlock = Le32(sb + 24);
    if (logBlock > 6) return;
    const uint64_t blockSize = 1024ull << logBlock;
    uint64_t blocks = Le32(sb + 4);
    uint64_t freeBlocks = Le32(sb + 12);
    if (Le32(sb + 96) & 0x80) {  // 64-bit block counts
        blocks |= uint64_t(Le32(sb + 0x150)) << 32;
        freeBlocks |= uint64_t(Le32(sb + 0x158)) << 32;
    }
    if (freeBlocks > blocks) return;
    result->clusterBytes = uint32_t(blockSize);
    // 2^32 blocks without 64-bit block numbers; 2^48 with them (kept below 2^62 bytes).
    const bool wide = (Le32(sb + 96) & 0x80) != 0;
    result->maximumBytes = wide ? int64_t(1) << std::min<uint64_t>(61, 48 + logBlock + 10)
                                : int64_t(uint64_t(1) << 32) * int64_t(blockSize);
    result->usedBytes = int64_t((blocks - freeBlocks) * blockSize);
}

void FileSystemProbe::ReadNtfs(int64_t offset, int64_t size, ProbeResult* result) const {
    uint8_t boot[512];
    if (!ReadAt(offset, boot, sizeof(boot))) return;
    const uint32_t bps = Le16(boot + 11);
    const uint8_t code = boot[13];
    if (bps >= 256 && bps <= 4096 && !(bps & (bps - 1)) && code != 0 && !(code > 0x80 && 256 - code > 16))
        result->clusterBytes = bps * (code > 0x80 ? 1u << (256 - code) : code);
    fsmaps::NtfsGeometry g;
    if (!fsmaps::ReadNtfsGeometry(boot, size, &g)) return;

    // The used space: the set bits of the cluster bitmap over the volume's clusters.
    uint64_t set = 0;
    const auto reader = [&](int64_t at, void* buffer, size_t n) { return ReadAt(offset + at, buffer, n); };
    const auto count = [&](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) set += uint64_t(__builtin_popcount(bytes[i]));
        return true;
    };
    if (fsmaps::ReadNtfsBitmap(reader, g, count)) result->usedBytes = int64_t(set * g.clusterBytes);
}

void FileSystemProbe::ReadExFat(int64_t offset, ProbeResult* result) const {
    uint8_t boot[512];
    if (!ReadAt(offset, boot, sizeof(boot))) return;
    const uint32_t shift = uint32_t(boot[108]) + boot[109];
    if (shift < 9 || shift > 25) return;
    result->clusterBytes = 1u << shift;
}

}  // namespace dm
