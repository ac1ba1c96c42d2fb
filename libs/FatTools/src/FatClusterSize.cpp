// Default FAT cluster sizes, from the customary size tables of each FAT type. Sizes are
// looked up in bytes, so disks with 4096-byte sectors get the same cluster bytes as disks
// with 512-byte sectors; the answer is then checked against the cluster-count range of the
// type, so a returned size always gives a valid file system of that type.
#include "FatTools.h"

#include <cstddef>

namespace {

struct SizeStep {
    uint64_t upToBytes;     // volumes up to this size (inclusive) ...
    uint32_t clusterBytes;  // ... get this cluster size; 0 = the type cannot hold them
};

constexpr uint64_t kSector = 512;

// FAT16: the customary table, extended by 64 KiB clusters up to the type's last cluster.
constexpr SizeStep kFat16[] = {
    {8400 * kSector, 0},       {32680 * kSector, 1024},    {262144 * kSector, 2048},   {524288 * kSector, 4096},
    {1048576 * kSector, 8192}, {2097152 * kSector, 16384}, {4194304 * kSector, 32768}, {65524ull * 65536, 65536},
};

// FAT32: the customary table.
constexpr SizeStep kFat32[] = {
    {66600 * kSector, 0},       {532480 * kSector, 512},     {16777216 * kSector, 4096},
    {33554432 * kSector, 8192}, {67108864 * kSector, 16384}, {0xFFFFFFFFull * kSector, 32768},
};

struct ClusterBounds {
    uint64_t lowest;
    uint64_t highest;
};

ClusterBounds BoundsOf(int fatType) {
    switch (fatType) {
    case FATTOOLS_FAT12:
        return {1, 4084};
    case FATTOOLS_FAT16:
        return {4085, 65524};
    default:
        return {65525, 0x0FFFFFF5};
    }
}

template <size_t N>
uint32_t LookUp(const SizeStep (&table)[N], uint64_t bytes) {
    for (const SizeStep& step : table)
        if (bytes <= step.upToBytes) return step.clusterBytes;
    return 0;
}

// FAT12 has no table: the smallest cluster that keeps the count within the type.
uint32_t Fat12ClusterBytes(uint64_t bytes) {
    for (uint32_t cluster = 512; cluster <= 65536; cluster <<= 1)
        if (bytes / cluster <= 4084) return cluster;
    return 0;
}

bool IsSupportedSectorSize(uint32_t bps) { return bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0; }

}  // namespace

extern "C" uint32_t GetFileSystemDefaultClusterSizeNotChangeFileSystemType(uint64_t sectorCount, int fatType,
                                                                           uint32_t bytesPerSector) {
    if (sectorCount == 0 || fatType < FATTOOLS_FAT12 || fatType > FATTOOLS_FAT32) return 0;
    if (!IsSupportedSectorSize(bytesPerSector)) return 0;
    if (sectorCount > UINT64_MAX / bytesPerSector) return 0;
    const uint64_t bytes = sectorCount * bytesPerSector;

    uint32_t clusterBytes = 0;
    switch (fatType) {
    case FATTOOLS_FAT12:
        clusterBytes = Fat12ClusterBytes(bytes);
        break;
    case FATTOOLS_FAT16:
        clusterBytes = LookUp(kFat16, bytes);
        break;
    default:
        clusterBytes = LookUp(kFat32, bytes);
        break;
    }
    if (clusterBytes == 0) return 0;
    if (clusterBytes < bytesPerSector) clusterBytes = bytesPerSector;

    uint32_t sectorsPerCluster = clusterBytes / bytesPerSector;
    const ClusterBounds bounds = BoundsOf(fatType);
    // At the top of a table row the count can pass the type's last cluster: the next
    // larger cluster size then serves, up to 128 sectors.
    while (sectorsPerCluster < 128 && sectorCount / sectorsPerCluster > bounds.highest) sectorsPerCluster <<= 1;
    if (sectorsPerCluster > 128) return 0;
    const uint64_t clusters = sectorCount / sectorsPerCluster;
    if (clusters < bounds.lowest || clusters > bounds.highest) return 0;
    return sectorsPerCluster;
}
