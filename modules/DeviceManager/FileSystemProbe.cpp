/*
 * Recognises the file system in a byte range of an open disk image, then measures it. Probe aims
 * one libblkid probe at the range, takes type, version and label from it, and passes vfat, ext,
 * NTFS and exFAT on to a reader that goes back to the raw bytes through ReadAt. Each reader fills
 * the result step by step and returns at the first value it cannot accept, so whatever it has not
 * reached keeps its default or libblkid's value. The probe is re-aimed by every call, so one
 * object serves many partitions, one after the other.
 */
#include "FileSystemProbe.h"

#include <blkid.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceItems.h"
#include "FsLayouts.h"
#include "platform/HiveFile.h"

namespace dm {

namespace {
using fsmaps::Le16;
using fsmaps::Le32;

// The FAT is scanned only when FSInfo gives no count; beyond this size it is not read.
constexpr int64_t kMaxFatScanBytes = 64ll * 1024 * 1024;
// The exFAT root directory is read this far for its label and allocation bitmap entries.
constexpr int kMaxExFatRootClusters = 64;

// An absent value gives an empty string. libblkid's length may count the closing NUL, so the copy
// stops at the first NUL and never reads past the length. It is a copy because the data belongs to
// the probe, which the next Probe call resets.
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

// If no probe can be allocated, m_probe stays null and Probe reports nothing found for every
// range.
FileSystemProbe::FileSystemProbe(int fd, unsigned sectorSize) : m_fd(fd), m_sectorSize(sectorSize) {
    m_probe = blkid_new_probe();
    if (m_probe) {
        blkid_probe_enable_partitions(m_probe, 0);
        blkid_probe_enable_superblocks(m_probe, 1);
        // These flags replace libblkid's defaults; a value not requested here would come back
        // empty from LookUp.
        blkid_probe_set_superblocks_flags(m_probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        blkid_probe_filter_superblocks_type(m_probe, BLKID_FLTR_ONLYIN, const_cast<char**>(kProbedTypes));
    }
}

FileSystemProbe::~FileSystemProbe() {
    if (m_probe) blkid_free_probe(m_probe);
}

// A vfat version other than FAT12 or FAT16, an empty one included, counts as FAT32. "exfat" has no
// code of its own and ends as kFsOther; ReadExFat supplies its display name.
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

// Compares without regard to case. A bare "FAT" is taken as FAT16, and "exFAT" gives kFsOther, so
// callers need OwnNameOf to tell it from other content.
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

std::string FileSystemProbe::OwnNameOf(const std::string& name) {
    return strcasecmp(name.c_str(), "exFAT") == 0 ? "exFAT" : std::string();
}

// pread may deliver less than asked, so the loop goes on until the buffer is full. End of file
// counts as failure just like an error, and the buffer may then be partly written.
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
    // Has to follow blkid_probe_set_device, which resets the sector size; an image file cannot
    // report its disk's logical sector size itself.
    blkid_probe_set_sectorsize(m_probe, m_sectorSize);
    if (blkid_do_safeprobe(m_probe) != 0) return result;  // nothing, ambiguous or unreadable

    result.type = LookUp(m_probe, "TYPE");
    if (result.type.empty()) return result;
    result.found = true;
    result.fsCode = CodeOfType(result.type, LookUp(m_probe, "VERSION"));
    result.label = LookUp(m_probe, "LABEL");
    result.hasLabel = !result.label.empty();

    // rfind at position 0 is a "starts with" test: it takes ext2 to ext4dev but not "exfat". ReFS
    // and BitLocker have no reader, so their used space stays -1 and their cluster size 0.
    if (result.type == "vfat")
        ReadFat(offset, size, &result);
    else if (result.type.rfind("ext", 0) == 0)
        ReadExt(offset, &result);
    else if (result.type == "ntfs")
        ReadNtfs(offset, size, &result);
    else if (result.type == "exfat")
        ReadExFat(offset, size, &result);
    return result;
}

void FileSystemProbe::ReadFat(int64_t offset, int64_t size, ProbeResult* result) const {
    uint8_t boot[512];
    fsmaps::FatGeometry g;
    if (!ReadAt(offset, boot, sizeof(boot)) || !fsmaps::ReadFatGeometry(boot, size, &g)) return;
    // Set before the free count is sought, so the cluster size survives when the used space cannot
    // be found.
    result->clusterBytes = uint32_t(g.ClusterBytes());

    int64_t freeClusters = -1;
    if (g.bits == 32) {  // the FSInfo count when it is believable
        const uint32_t infoSector = Le16(boot + 48);
        uint8_t info[512];
        // The sector must lie after the boot sector and inside the reserved area, and carry both
        // FSInfo signatures; otherwise the FAT itself is counted.
        if (infoSector > 0 && infoSector < g.reservedSectors &&
            ReadAt(offset + int64_t(infoSector) * g.bytesPerSector, info, sizeof(info)) && Le32(info) == 0x41615252 &&
            Le32(info + 484) == 0x61417272) {
            uint32_t count = Le32(info + 488);
            // 0xFFFFFFFF means "not known", and a count above the cluster total is stale or
            // damaged; both leave -1, which leads to the scan.
            if (count != 0xFFFFFFFFu && count <= g.clusters) freeClusters = count;
        }
    }
    if (freeClusters < 0) {
        const int64_t fatBytes = int64_t(g.fatSectors) * g.bytesPerSector;
        if (fatBytes > kMaxFatScanBytes) return;
        std::vector<uint8_t> fat(static_cast<size_t>(fatBytes));
        if (!ReadAt(offset + int64_t(g.reservedSectors) * g.bytesPerSector, fat.data(), fat.size())) return;
        freeClusters = 0;
        // Data clusters are numbered from 2, as the first two FAT entries are reserved: 100
        // clusters are entries 2 to 101. A zero entry is a free cluster.
        for (uint64_t c = 2; c < g.clusters + 2; ++c)
            if (fsmaps::FatEntry(fat.data(), fat.size(), g.bits, c) == 0) ++freeClusters;
    }
    // The sectors before the data area count as used. With first data sector 2080, 512-byte
    // sectors and 600 of 1000 clusters of 4096 bytes in use: 1064960 + 2457600 = 3522560 bytes.
    result->usedBytes =
        int64_t(g.FirstDataSector() * g.bytesPerSector + (g.clusters - uint64_t(freeClusters)) * g.ClusterBytes());
}

// The superblock lies 1024 bytes into the volume at any block size, so it can be read before the
// block size is known.
void FileSystemProbe::ReadExt(int64_t offset, ProbeResult* result) const {
    uint8_t sb[1024];
    if (!ReadAt(offset + 1024, sb, sizeof(sb)) || Le16(sb + 56) != 0xEF53) return;
    const uint32_t logBlock = Le32(sb + 24);
    // Allows blocks of 1 KiB (0) to 64 KiB (6), and keeps the shift below in range.
    if (logBlock > 6) return;
    const uint64_t blockSize = 1024ull << logBlock;
    uint64_t blocks = Le32(sb + 4);
    uint64_t freeBlocks = Le32(sb + 12);
    if (Le32(sb + 96) & 0x80) {  // 64-bit block counts
        // The upper halves mean something only with the 64-bit feature flag; without it they must
        // not be mixed in.
        blocks |= uint64_t(Le32(sb + 0x150)) << 32;
        freeBlocks |= uint64_t(Le32(sb + 0x158)) << 32;
    }
    // More free than total blocks would wrap the unsigned subtraction below.
    if (freeBlocks > blocks) return;
    result->clusterBytes = uint32_t(blockSize);
    // 2^32 blocks without 64-bit block numbers; 2^48 with them (kept below 2^62 bytes).
    const bool wide = (Le32(sb + 96) & 0x80) != 0;
    // With 4 KiB blocks (logBlock 2) this is 2^60 bytes wide, or 2^44 otherwise. 64 KiB blocks
    // would give 2^64, hence the cap at 61.
    result->maximumBytes = wide ? int64_t(1) << std::min<uint64_t>(61, 48 + logBlock + 10)
                                : int64_t(uint64_t(1) << 32) * int64_t(blockSize);
    result->usedBytes = int64_t((blocks - freeBlocks) * blockSize);
}

void FileSystemProbe::ReadNtfs(int64_t offset, int64_t size, ProbeResult* result) const {
    uint8_t boot[512];
    if (!ReadAt(offset, boot, sizeof(boot))) return;
    const uint32_t bps = Le16(boot + 11);
    const uint8_t code = boot[13];
    // A code above 0x80 is a negative power of two: 0xF4 gives 256 - 244 = 12, so 4096 sectors, or
    // 2 MiB at 512 bytes each. Code 8 is plainly 8 sectors. The limit of 16 keeps the product
    // within 32 bits.
    if (bps >= 256 && bps <= 4096 && !(bps & (bps - 1)) && code != 0 && !(code > 0x80 && 256 - code > 16))
        result->clusterBytes = bps * (code > 0x80 ? 1u << (256 - code) : code);
    fsmaps::NtfsGeometry g;
    if (!fsmaps::ReadNtfsGeometry(boot, size, &g)) return;

    // The used space: the set bits of the cluster bitmap over the volume's clusters.
    uint64_t set = 0;
    // Positions in the geometry count from the start of the volume; the partition's offset is
    // added here.
    const auto reader = [&](int64_t at, void* buffer, size_t n) { return ReadAt(offset + at, buffer, n); };
    const auto count = [&](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) set += uint64_t(__builtin_popcount(bytes[i]));
        return true;
    };
    // A bitmap that could not be read to the end leaves usedBytes at -1 rather than a partial sum.
    // NTFS keeps its own metadata in clusters, so no system area is added.
    if (fsmaps::ReadNtfsBitmap(reader, g, count)) result->usedBytes = int64_t(set * g.clusterBytes);
}

void FileSystemProbe::ReadExFat(int64_t offset, int64_t size, ProbeResult* result) const {
    uint8_t boot[512];
    if (!ReadAt(offset, boot, sizeof(boot))) return;
    const uint32_t sectorShift = boot[108];
    const uint32_t shift = sectorShift + boot[109];
    // Sectors of 512 to 4096 bytes and clusters up to 32 MiB. Shifts 9 and 3 give 12, a 4096-byte
    // cluster.
    if (sectorShift < 9 || sectorShift > 12 || shift > 25) return;
    result->clusterBytes = 1u << shift;
    result->name = "exFAT";

    const int64_t sectorBytes = int64_t(1) << sectorShift;
    const int64_t clusterBytes = int64_t(1) << shift;
    const int64_t fatAt = int64_t(Le32(boot + 80)) * sectorBytes;
    const int64_t fatBytes = int64_t(Le32(boot + 84)) * sectorBytes;
    const int64_t heapAt = int64_t(Le32(boot + 88)) * sectorBytes;
    const uint64_t clusters = Le32(boot + 92);
    const uint32_t rootCluster = Le32(boot + 96);
    // The FAT needs four bytes for each cluster and for the two reserved entries: 1000 clusters
    // take 4008 bytes. The cluster heap must end within the partition.
    if (clusters == 0 || clusters > 0xFFFFFFF5u || fatBytes < int64_t((clusters + 2) * 4) ||
        heapAt + int64_t(clusters) * clusterBytes > size)
        return;
    // Cluster 2 is the first of the heap, so callers check valid() first; a smaller number would
    // wrap.
    const auto clusterAt = [&](uint64_t cluster) { return offset + heapAt + int64_t(cluster - 2) * clusterBytes; };
    const auto valid = [&](uint64_t cluster) { return cluster >= 2 && cluster < clusters + 2; };

    // The root directory's chain, followed through the first FAT as far as the label and the
    // allocation bitmap entries (they come first on every volume the tools make).
    uint32_t bitmapCluster = 0;
    uint64_t bitmapBytes = 0;
    bool labelFound = false;
    std::vector<uint8_t> dir(static_cast<size_t>(clusterBytes));
    uint32_t cluster = rootCluster;
    bool ended = false;
    // The end-of-chain mark 0xFFFFFFFF fails valid() and ends the walk; the hop limit ends a chain
    // that loops.
    for (int hops = 0; !ended && valid(cluster) && hops < kMaxExFatRootClusters; ++hops) {
        if (!ReadAt(clusterAt(cluster), dir.data(), dir.size())) return;
        for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
            const uint8_t* entry = dir.data() + at;
            if (entry[0] == 0x00) {  // the end of the directory
                ended = true;
                break;
            }
            if (entry[0] == 0x81 && !(entry[1] & 1) && bitmapCluster == 0) {  // the first FAT's bitmap
                bitmapCluster = Le32(entry + 20);
                bitmapBytes = fsmaps::Le64(entry + 24);
            } else if (entry[0] == 0x83 && !labelFound) {  // the volume label, UTF-16
                // Eleven units end at byte 24 of the 32-byte entry, so a wrong count cannot read
                // beyond it.
                const unsigned count = std::min<unsigned>(entry[1], 11);
                std::u16string label;
                for (unsigned i = 0; i < count; ++i) label.push_back(char16_t(Le16(entry + 2 + 2 * i)));
                result->label = platform::Utf16ToUtf8(label.data(), label.size());
                result->hasLabel = !result->label.empty();
                labelFound = true;
            }
        }
        uint8_t next[4];
        if (!ReadAt(offset + fatAt + int64_t(cluster) * 4, next, sizeof(next))) return;
        cluster = Le32(next);
    }
    // Without the end mark an entry may lie further on, so libblkid's label is left standing.
    if (ended && !labelFound) {  // the whole directory holds no label entry: the volume has none
        result->label.clear();
        result->hasLabel = false;
    }

    // The used space: the system area before the cluster heap and the clusters the bitmap marks.
    if (!valid(bitmapCluster) || bitmapBytes < (clusters + 7) / 8) return;
    const uint64_t firstBitmapCluster = bitmapCluster;
    const int64_t bitmapAt = clusterAt(firstBitmapCluster);
    if (bitmapAt + int64_t((clusters + 7) / 8) > offset + size) return;
    uint64_t set = 0;
    std::vector<uint8_t> bits(64 * 1024);
    // A full buffer covers 524288 clusters, so done stays a multiple of 8 until the last pass and
    // done / 8 is exact.
    for (uint64_t done = 0; done < clusters;) {
        const uint64_t want = std::min<uint64_t>(bits.size() * 8, clusters - done);
        const size_t bytes = size_t((want + 7) / 8);
        if (!ReadAt(bitmapAt + int64_t(done / 8), bits.data(), bytes)) return;
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t byte = bits[i];
            // With 3 clusters in the last byte the mask is 7, which drops the five padding bits.
            if (i + 1 == bytes && want % 8) byte &= uint8_t((1u << (want % 8)) - 1);  // bits past the last cluster
            set += uint64_t(__builtin_popcount(byte));
        }
        done += want;
    }
    result->usedBytes = heapAt + int64_t(set) * clusterBytes;
}

}  // namespace dm
