// Cluster-size and file-system size rules: NTFS, EXT2/EXT3/EXT4 and FAT limits, default
// cluster sizes and the alignment of a new partition's start.
#include <algorithm>
#include <cstring>

#include <FatTools.h>

#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "DynRecord.h"
#include "LdmVolumeRecord.h"
#include "SizeRules.h"

using namespace hubdisks;

namespace {

constexpr int64_t k2TiB = 0x20000000000LL;

// One limit per NTFS cluster size 512 << i: 2^32 clusters of that size.
constexpr int64_t kNtfsLimits[8] = {0x20000000000LL,  0x40000000000LL,  0x80000000000LL,  0x100000000000LL,
                                    0x200000000000LL, 0x400000000000LL, 0x800000000000LL, 0x1000000000000LL};

// EXT2/EXT3 sizes by (block bytes / 1024) / 2.
constexpr int64_t kExtLimits[3] = {0x1A900000000LL, 0x7FFFFF00000LL, 0xFFFFFF00000LL};

// Inclusive range of cluster counts for one FAT type. Dividing a sector count by highest gives the
// smallest cluster that fits, and dividing it by lowest gives the largest.
struct FatBounds {
    int64_t lowest;
    int64_t highest;
};

// Leaves bounds unset when it returns false, so callers must test the result before reading them.
bool FatBoundsOf(int fatType, FatBounds& bounds) {
    switch (fatType) {
    case 1:
        bounds = {512, 4084};
        return true;
    case 2:
        bounds = {4085, 0xFFF4};
        return true;
    case 3:
        bounds = {0xFFF5, 0x4000000};
        return true;
    default:
        return false;
    }
}

// Saturates instead of wrapping: a negative count becomes 0 and anything above 32 bits becomes the
// largest unsigned value, which the rounding helpers then bring into their own range.
unsigned ClampToUnsigned(int64_t v) {
    if (v < 0) return 0;
    if (v > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
    return static_cast<unsigned>(v);
}

// Dynamic-volume record of an item through the dynamic-disk module (0 cluster bytes when
// it cannot be read).
unsigned DynamicClusterBytes(IManagerItem* partition);

}  // namespace

// Finds the greatest power of two not above the input, at most 128: 100 gives 64 and 300 gives
// 128. The inputs 0 and 1 come back unchanged, so 0 is a possible result.
unsigned CUIPublic::RoundDownClusterSectors(unsigned sectors) {
    if (sectors < 2) return sectors;
    for (unsigned p = 128; p >= 2; p >>= 1)
        if (p <= sectors) return p;
    return sectors;
}

// Finds the smallest power of two not below the input: 33 gives 64 and 0 gives 1. Above 128 the
// result is capped, so it can then be smaller than what was asked for.
unsigned CUIPublic::RoundUpClusterSectors(unsigned sectors) {
    for (unsigned p = 1; p <= 128; p <<= 1)
        if (p >= sectors) return p;
    return 128;
}

// The comparison is strict, so a volume of exactly 2 TiB already moves from 512 to 1024 bytes.
// Sizes at or beyond the last limit also get 65536.
unsigned CUIPublic::NtfsMinClusterForSize(int64_t bytes) {
    for (int i = 0; i < 8; ++i)
        if (kNtfsLimits[i] > bytes) return 512u << i;
    return 65536;
}

int64_t CUIPublic::NtfsMaxVolumeBytes() { return kNtfsLimits[7]; }

// Halving the ratio to 512 counts its power of two, which indexes the limit table. For 4096 the
// ratio is 8, the index 3 and the result 16 TiB less 64 clusters, that is less 262144 bytes. Sizes
// over 65536 share the last entry, and sizes under 512 give 0.
int64_t CUIPublic::NtfsMaxSizeForCluster(unsigned clusterBytes) {
    if (clusterBytes < 512) return 0;
    unsigned ratio = clusterBytes / 512;
    int i = 0;
    while (ratio > 1) {
        ratio >>= 1;
        ++i;
    }
    return kNtfsLimits[std::min(i, 7)] - 64 * static_cast<int64_t>(clusterBytes);
}

// Accepts the codes 4, 16 and 17 only. True does not promise a usable limit: when the cluster size
// stays 0, bytes is 0 as well, so callers must also check for a positive value, as GetNtfsRange
// does.
bool CUIPublic::GetNtfsMaxSize(IManagerItem* partition, int64_t& bytes) {
    if (!partition || !partition->GetParent()) return false;
    IFileSystemPartition* fs = As<IFileSystemPartition>(partition);
    if (!fs) return false;
    int code = fs->GetFileSystemType();
    if (code != 4 && code != 16 && code != 17) return false;
    IDiskEntry* disk = As<IDiskEntry>(partition->GetParent());
    if (!disk) return false;
    unsigned clusterBytes = 0;
    if (IsDynamic(partition)) {
        clusterBytes = DynamicClusterBytes(partition);
    } else if (IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition)) {
        clusterBytes = ext->GetSectorsPerCluster() * disk->GetBytesPerSector();
    }
    bytes = NtfsMaxSizeForCluster(clusterBytes);
    return true;
}

// Blocks of 1024, 2048 and 4096 bytes map to the indexes 0, 1 and 2. Larger ones such as 8192 map
// past the table and leave the limit at 0. The 2 TiB cap changes only the last two entries, since
// the first is already below it.
void CUIPublic::GetExtSizeLimit(unsigned blockBytes, int64_t& bytes, bool capAt2TiB) {
    bytes = 0;
    unsigned idx = (blockBytes / 1024) / 2;
    if (idx >= 3) return;
    bytes = kExtLimits[idx];
    if (capAt2TiB && bytes > k2TiB) bytes = k2TiB;
}

// Only indexes 1 and 2 pass, because the floor below is taken from the entry before the new block
// size. Without force, the new block must be larger than the current one.
bool CUIPublic::GetSizeForBlockChange(IManagerItem* partition, unsigned newBlockBytes, int64_t& bytes, bool force) {
    unsigned idx = (newBlockBytes / 1024) / 2;
    if (idx != 1 && idx != 2) return false;
    if (!partition || !partition->GetParent()) return false;
    IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition);
    IDiskEntry* disk = As<IDiskEntry>(partition->GetParent());
    if (!ext || !disk) return false;
    int64_t b = disk->GetBytesPerSector();
    if (b == 0) return false;
    int64_t current = b * ext->GetSectorsPerCluster();
    if (current == 0) return false;
    if (!force && current >= newBlockBytes) return false;
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    if (!entry) return false;
    // The ratio is a whole number: going from 1024 to 4096 multiplies the sector count by 4. When
    // force allows a smaller new block the ratio is 0, and the floor alone decides the size.
    int64_t size = entry->GetSectorCount() * (newBlockBytes / current);
    int64_t floor = kExtLimits[idx - 1] / b;
    size = std::max(size, floor);
    bytes = size * b;
    return true;
}

// For a block of 4096, c is 32768, t becomes 6560, m 410 and v 408 * 4096 = 1671168. Multiplied by
// c and by the block size this gives 204 TiB, which the optional cap cuts to 2 TiB.
void CUIPublic::GetExt4SizeLimit(unsigned blockBytes, int64_t& bytes, bool capAt2TiB) {
    bytes = 0;
    const uint32_t s = blockBytes;
    if (s == 0) return;  // no block size, no limit to compute
    // Unsigned 32-bit arithmetic up to the multiplication by c, as the layout rules go.
    uint32_t c = s * 8u;
    uint32_t t = c / 5u;
    t = (t + 7u) & ~7u;
    uint32_t v = c - 1u - 16u - 16u;
    uint32_t m = (t * 256u - 1u) / s + 1u;
    // The order matters: the integer division by 64 drops the remainder before the multiplication.
    // With 4096, 26175 / 64 gives 408 and the remaining 63 are lost.
    v = (v - m * 16u) / 64u * s;
    // Widened first, because the product no longer fits 32 bits: 1671168 * 32768 is already over
    // 54 thousand million.
    uint64_t out = static_cast<uint64_t>(v) * c;
    if (s == 1024) out += 1;
    // Capping the block count below 2^48 before multiplying keeps the byte size within 64 bits for
    // blocks up to 65536.
    if (out > 0xFFFFFFFFFFFFull) out = 0xFFFFFFFFFFFFull;
    out *= s;
    if (capAt2TiB && out > static_cast<uint64_t>(k2TiB)) out = static_cast<uint64_t>(k2TiB);
    bytes = static_cast<int64_t>(std::min<uint64_t>(out, static_cast<uint64_t>(INT64_MAX)));
}

// Both outputs keep the caller's values when the type is unknown or the item is no partition
// entry.
void CUIPublic::GetFatClusterRange(IManagerItem* partition, int fatType, unsigned& minSectors, unsigned& maxSectors) {
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    FatBounds bounds;
    if (!entry || !FatBoundsOf(fatType, bounds)) return;
    int64_t n = entry->GetSectorCount();
    // A division rounded up, after 140 sectors are taken off the count. For type 2 and 2097152
    // sectors it yields 33, which rounds up to a cluster of 64 sectors.
    minSectors = RoundUpClusterSectors(ClampToUnsigned((n + bounds.highest - 141) / bounds.highest));
    maxSectors = RoundDownClusterSectors(ClampToUnsigned(n / bounds.lowest));
    if (fatType == 1 && minSectors < 2) minSectors = 2;
}

void CUIPublic::GetFatClusterRangeForSize(int64_t sectorCount, int fatType, unsigned& minSectors, unsigned& maxSectors,
                                          unsigned sectorSize) {
    FatBounds bounds;
    if (!FatBoundsOf(fatType, bounds)) return;
    const int64_t s = sectorSize ? sectorSize : 512;
    // The size rounded down to whole MiB, counted in sectors.
    const int64_t wholeMiB = sectorCount * s / 1048576;
    const int64_t sectorsPerMiB = static_cast<int64_t>(1048576.0 / static_cast<double>(s));
    // At 512 bytes, 1000000 sectors hold 488 whole MiB, so the range is computed for 488 * 2048 =
    // 999424 sectors.
    const int64_t n = wholeMiB * sectorsPerMiB;
    // Rounds up over the full count, without the 140 sectors that GetFatClusterRange takes off, so
    // the two can differ near a boundary.
    minSectors = RoundUpClusterSectors(ClampToUnsigned((n + bounds.highest - 1) / bounds.highest));
    maxSectors = RoundDownClusterSectors(ClampToUnsigned(n / bounds.lowest));
    if (fatType == 1 && minSectors < 2) minSectors = 2;
}

// The description is both input and output: a zero sector size is replaced by 512, and the file
// system itself may change for the FAT codes. A code without a branch ends with 0 sectors per
// cluster.
void CUIPublic::ComputeDefaultClusterSize(DevicePartitionDescription& description, unsigned requestedBytes) {
    if (description.bytesPerSector == 0) description.bytesPerSector = 512;
    const unsigned s = static_cast<unsigned>(description.bytesPerSector);
    int code = description.fileSystem;
    int spc = 0;
    if (code >= 1 && code <= 3) {
        const int64_t n = description.endSector - description.startSector + 1;
        const uint64_t sectors = n > 0 ? static_cast<uint64_t>(n) : 0;
        spc = static_cast<int>(GetFileSystemDefaultClusterSizeNotChangeFileSystemType(sectors, code, s));
        // Steps down from 3 towards 1 until the helper offers a cluster size, storing each step in
        // the description. It stops at 1 even if the answer is still 0.
        while (spc == 0 && description.fileSystem != 1) {
            description.fileSystem -= 1;
            spc = static_cast<int>(
                GetFileSystemDefaultClusterSizeNotChangeFileSystemType(sectors, description.fileSystem, s));
        }
        // Caps the cluster at 256 KiB, which is 512 sectors of 512 bytes.
        spc = std::min(spc, static_cast<int>(262144 / s));
    } else if (code == 4 || code == 22) {
        spc = static_cast<int>(requestedBytes / s);
    } else if (code == 13) {
        spc = static_cast<int>(65536 / s);
    } else if (code == 5 || code == 6) {
        spc = static_cast<int>(4096 / s);
    }
    description.sectorsPerCluster = spc;
}

void CUIPublic::EnsureMinimumCylinder(IManagerItem* disk, unsigned sectorSize, int64_t baseBytes,
                                      unsigned sectorsPerCluster, int64_t& valueBytes) {
    IDiskGeometry* geometry = As<IDiskGeometry>(disk);
    if (!geometry) return;
    const int64_t c = static_cast<int64_t>(geometry->GetSectorsPerTrack()) * geometry->GetTracksPerCylinder();
    const int64_t s = sectorSize ? sectorSize : 512;
    const int64_t m = sectorsPerCluster ? sectorsPerCluster : 1;
    // When less than one cylinder lies between base and value, the value grows by a cylinder
    // rounded to whole clusters. With 63 * 255 = 16065 sectors and 8 per cluster, that is 2009 * 8
    // = 16072 sectors. An exact multiple still gains one extra cluster.
    if ((valueBytes - baseBytes) / s < c) valueBytes += ((c / m) + 1) * m * s;
}

// Does nothing for dynamic disks or without geometry. The start is moved before the size is
// checked, so the check sees the space left after the move.
void CUIPublic::AlignNewPartitionStart(bool atDiskStart, int fileSystemCode, int64_t& startSector, int64_t& endSector,
                                       IManagerItem* partition) {
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    if (!disk || IsDynamic(disk)) return;
    IDiskGeometry* geometry = As<IDiskGeometry>(disk);
    if (!geometry) return;
    const int64_t t = geometry->GetSectorsPerTrack();
    const int64_t s = geometry->GetBytesPerSector() ? geometry->GetBytesPerSector() : 512;
    // The first allowed sector is the later of 1 MiB and one track: with 512-byte sectors and 63
    // per track it is 2048. A start at 63 then shifts by 1985.
    const int64_t first = std::max<int64_t>(1048576 / s, t);
    int64_t shift = 0;
    if (atDiskStart) {
        if (startSector >= first) return;
        shift = first - startSector;
        startSector = first;
    } else {
        shift = t;
        if (startSector < first) {
            shift = first - startSector;
            startSector = first;
        }
    }
    int64_t minBytes = 0, maxBytes = 0;
    CVerifyPartitionSize verify(partition, true);
    verify.GetSizeRange(minBytes, maxBytes, fileSystemCode);
    // The end follows only when the remaining length is no more than the minimum for the file
    // system. Otherwise the partition simply gives up the sectors at its front.
    if (minBytes >= (endSector - startSector + 1) * s) endSector += shift;
}

namespace {

// The 0 for an unreadable record travels through NtfsMaxSizeForCluster as a limit of 0, which
// GetNtfsRange ignores in favour of its own maximum.
unsigned DynamicClusterBytes(IManagerItem* partition) {
    LdmVolumeRecord record;
    record.Clear();
    if (!ReadLdmVolumeRecord(partition, record)) return 0;
    return record.clusterBytes;
}

}  // namespace
