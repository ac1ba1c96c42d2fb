#include "FileSystemProbe.h"

#include <blkid.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceItems.h"

namespace dm {

namespace {
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The FAT is scanned only when FSInfo gives no count; beyond this size it is not read.
constexpr int64_t kMaxFatScanBytes = 64ll * 1024 * 1024;

std::string LookUp(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data) return {};
    return std::string(data, strnlen(data, length));
}
}  // namespace

namespace {
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// The bitmap of an NTFS volume's clusters: where its bytes lie (whole clusters from the
// start of the volume) or, for a tiny volume, the bytes themselves.
struct NtfsBitmap {
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // first cluster, cluster count
    std::vector<uint8_t> resident;
    bool isResident = false;
};

// Undoes the update sequence of a multi-sector record; false when a sector was torn.
bool ApplyFixups(std::vector<uint8_t>& record) {
    const size_t usaOffset = Le16(&record[4]), usaCount = Le16(&record[6]);
    if (usaCount != record.size() / 512 + 1 || usaOffset < 0x28 || usaOffset + 2 * usaCount > record.size())
        return false;
    const uint16_t usn = Le16(&record[usaOffset]);
    for (size_t i = 1; i < usaCount; ++i) {
        uint8_t* tail = &record[i * 512 - 2];
        if (Le16(tail) != usn) return false;
        tail[0] = record[usaOffset + 2 * i];
        tail[1] = record[usaOffset + 2 * i + 1];
    }
    return true;
}

// The runs of a non-resident attribute's mapping pairs between at and end; false for a
// malformed or sparse list or one that leaves the volume's clusters.
bool DecodeRuns(const uint8_t* at, const uint8_t* end, uint64_t clusters, NtfsBitmap* bitmap) {
    int64_t lcn = 0;
    while (at < end && *at != 0) {
        const unsigned lengthBytes = *at & 0x0F, offsetBytes = *at >> 4;
        ++at;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8 ||
            size_t(end - at) < lengthBytes + offsetBytes)
            return false;
        uint64_t length = 0, delta = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) length |= uint64_t(at[i]) << (8 * i);
        at += lengthBytes;
        for (unsigned i = 0; i < offsetBytes; ++i) delta |= uint64_t(at[i]) << (8 * i);
        if (offsetBytes < 8 && (at[offsetBytes - 1] & 0x80)) delta |= ~uint64_t(0) << (8 * offsetBytes);
        at += offsetBytes;
        if (__builtin_add_overflow(lcn, int64_t(delta), &lcn) || lcn < 0 || uint64_t(lcn) >= clusters ||
            length > clusters - uint64_t(lcn))
            return false;
        bitmap->runs.emplace_back(uint64_t(lcn), length);
    }
    return true;
}
}  // namespace

// The contents a partition manager tells apart; the rest of libblkid's long list is not
// tried, which keeps a probe to a few reads.
const char* const kProbedTypes[] = {
    "vfat",       "msdos", "ntfs",      "exfat", "ext2",        "ext3",        "ext4",
    "ext4dev",    "refs",  "BitLocker", "swap",  "xfs",         "btrfs",       "f2fs",
    "hfsplus",    "apfs",  "iso9660",   "udf",   "crypto_LUKS", "LVM2_member", "linux_raid_member",
    "zfs_member", "ReFS",  nullptr};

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
    if (type == "msdos") return devmodel::kFsFat16;
    if (type == "ntfs") return devmodel::kFsNtfs;
    if (type == "ext2") return devmodel::kFsExt2;
    if (type == "ext3") return devmodel::kFsExt3;
    if (type == "ext4" || type == "ext4dev") return devmodel::kFsExt4;
    if (type == "refs") return devmodel::kFsReFS;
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
    if (!ReadAt(offset, boot, sizeof(boot))) return;
    const uint32_t bps = Le16(boot + 11);
    const uint32_t spc = boot[13];
    const uint32_t reserved = Le16(boot + 14);
    const uint32_t fats = boot[16];
    const uint32_t rootEntries = Le16(boot + 17);
    const uint32_t total = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
    const uint32_t fatSize = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || (spc & (spc - 1)) || fats == 0 || fatSize == 0)
        return;
    const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bps - 1) / bps;
    const uint64_t meta = uint64_t(reserved) + uint64_t(fats) * fatSize + rootSectors;
    if (meta >= total || int64_t(uint64_t(total) * bps) > size) return;
    const uint64_t clusters = (total - meta) / spc;
    result->clusterBytes = bps * spc;

    int64_t freeClusters = -1;
    if (clusters >= 65525) {  // FAT32: the FSInfo count when it is believable
        const uint32_t infoSector = Le16(boot + 48);
        uint8_t info[512];
        if (infoSector > 0 && infoSector < reserved && ReadAt(offset + int64_t(infoSector) * bps, info, sizeof(info)) &&
            Le32(info) == 0x41615252 && Le32(info + 484) == 0x61417272) {
            uint32_t count = Le32(info + 488);
            if (count != 0xFFFFFFFFu && count <= clusters) freeClusters = count;
        }
    }
    if (freeClusters < 0) {
        const int64_t fatBytes = int64_t(fatSize) * bps;
        if (fatBytes > kMaxFatScanBytes) return;
        std::vector<uint8_t> fat(static_cast<size_t>(fatBytes));
        if (!ReadAt(offset + int64_t(reserved) * bps, fat.data(), fat.size())) return;
        freeClusters = 0;
        for (uint64_t c = 2; c < clusters + 2; ++c) {
            uint32_t entry;
            if (clusters < 4085) {  // FAT12: 12-bit entries
                uint64_t at = c + c / 2;
                if (at + 1 >= fat.size()) break;
                uint16_t pair = Le16(&fat[at]);
                entry = (c & 1) ? (pair >> 4) : (pair & 0x0FFF);
            } else if (clusters < 65525) {
                if (c * 2 + 1 >= fat.size()) break;
                entry = Le16(&fat[c * 2]);
            } else {
                if (c * 4 + 3 >= fat.size()) break;
                entry = Le32(&fat[c * 4]) & 0x0FFFFFFF;
            }
            if (entry == 0) ++freeClusters;
        }
    }
    result->usedBytes = int64_t(meta * bps + (clusters - uint64_t(freeClusters)) * spc * bps);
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
    const uint8_t code = boot[13];  // sectors per cluster; from 0x81 on, 2 to the power of (256 - code)
    if (bps < 256 || bps > 4096 || (bps & (bps - 1)) || code == 0 || (code > 0x80 && 256 - code > 16)) return;
    const uint64_t spc = code > 0x80 ? uint64_t(1) << (256 - code) : code;
    const uint64_t clusterBytes = bps * spc;
    result->clusterBytes = uint32_t(clusterBytes);

    // The used space: the set bits of the cluster bitmap ($Bitmap, MFT record 6) over the
    // volume's clusters. Records 0 to 15 lie in the MFT's first run.
    const uint64_t totalSectors = Le64(boot + 0x28), mftCluster = Le64(boot + 0x30);
    const int perRecord = int8_t(boot[0x40]);
    const uint64_t clusters = totalSectors / spc;
    if (clusters == 0 || totalSectors > uint64_t(size) / bps || mftCluster >= clusters) return;
    const uint64_t recordBytes = perRecord > 0                         ? uint64_t(perRecord) * clusterBytes
                                 : perRecord <= -9 && perRecord >= -16 ? uint64_t(1) << -perRecord
                                                                       : 0;
    if (recordBytes < 512 || recordBytes > 65536 || recordBytes % 512 || mftCluster * clusterBytes > uint64_t(size))
        return;
    std::vector<uint8_t> record(recordBytes);
    if (!ReadAt(offset + int64_t(mftCluster * clusterBytes + 6 * recordBytes), record.data(), record.size()) ||
        std::memcmp(record.data(), "FILE", 4) != 0 || !ApplyFixups(record) || !(Le16(&record[0x16]) & 1))
        return;
    NtfsBitmap bitmap;
    bool found = false;
    const size_t inUse = std::min<size_t>(Le32(&record[0x18]), record.size());
    for (size_t at = Le16(&record[0x14]); at + 24 <= inUse && !found;) {
        const uint8_t* attribute = &record[at];
        const uint32_t type = Le32(attribute), length = Le32(attribute + 4);
        if (type == 0xFFFFFFFFu || length < 24 || length > inUse - at) break;
        at += length;
        if (type != 0x80 || attribute[9] != 0) continue;  // the unnamed data attribute only
        if (attribute[8] == 0) {
            const uint32_t valueLength = Le32(attribute + 0x10), valueOffset = Le16(attribute + 0x14);
            if (valueOffset > length || valueLength > length - valueOffset) return;
            bitmap.isResident = true;
            bitmap.resident.assign(attribute + valueOffset, attribute + valueOffset + valueLength);
        } else if (length < 0x40 || Le64(attribute + 0x10) != 0 || Le16(attribute + 0x20) >= length ||
                   !DecodeRuns(attribute + Le16(attribute + 0x20), attribute + length, clusters, &bitmap)) {
            return;
        }
        found = true;
    }
    if (!found) return;

    const uint64_t bitmapBytes = (clusters + 7) / 8;
    uint64_t counted = 0, set = 0;
    auto count = [&](const uint8_t* bytes, uint64_t n) {
        n = std::min(n, bitmapBytes - counted);
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t byte = bytes[i];
            if (counted + i == bitmapBytes - 1 && clusters % 8) byte &= uint8_t((1u << (clusters % 8)) - 1);
            set += uint64_t(__builtin_popcount(byte));
        }
        counted += n;
    };
    if (bitmap.isResident) {
        count(bitmap.resident.data(), bitmap.resident.size());
    } else {
        std::vector<uint8_t> chunk(size_t(1) << 20);
        for (const auto& run : bitmap.runs) {
            for (uint64_t done = 0; done < run.second * clusterBytes && counted < bitmapBytes;) {
                const uint64_t n =
                    std::min<uint64_t>({chunk.size(), run.second * clusterBytes - done, bitmapBytes - counted});
                if (!ReadAt(offset + int64_t(run.first * clusterBytes + done), chunk.data(), size_t(n))) return;
                count(chunk.data(), n);
                done += n;
            }
        }
    }
    if (counted < bitmapBytes) return;
    result->usedBytes = int64_t(set * clusterBytes);
}

void FileSystemProbe::ReadExFat(int64_t offset, ProbeResult* result) const {
    uint8_t boot[512];
    if (!ReadAt(offset, boot, sizeof(boot))) return;
    const uint32_t shift = uint32_t(boot[108]) + boot[109];
    if (shift < 9 || shift > 25) return;
    result->clusterBytes = 1u << shift;
}

}  // namespace dm
