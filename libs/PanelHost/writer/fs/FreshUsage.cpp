#include "writer/fs/FreshUsage.h"

#include <algorithm>

#include "DeviceItems.h"

namespace inplace {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * kKiB;

uint64_t DivUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// mke2fs's journal for a file system of `blocks` blocks, in blocks.
uint64_t ExtJournalBlocks(uint64_t blocks) {
    if (blocks < 2048) return 0;
    if (blocks < 32768) return 1024;
    if (blocks < 256 * 1024) return 4096;
    if (blocks < 512 * 1024) return 8192;
    if (blocks < 4096 * 1024) return 16384;
    if (blocks < 8192 * 1024) return 32768;
    if (blocks < 16384 * 1024) return 65536;
    if (blocks < 32768 * 1024) return 131072;
    return 262144;
}

// Whether a group holds a backup of the superblock and descriptors (sparse_super: groups 0,
// 1 and the powers of 3, 5 and 7).
bool HoldsBackup(uint64_t group) {
    if (group <= 1) return true;
    for (uint64_t base : {3u, 5u, 7u}) {
        uint64_t power = base;
        while (power < group) power *= base;
        if (power == group) return true;
    }
    return false;
}

// ext4 as mke2fs makes it: below 512 MiB 1 KiB blocks and an inode for every 4 KiB, else 4 KiB
// blocks and an inode for every 16 KiB; 256-byte inodes; 64-bit descriptors; room reserved for
// the descriptors of a 1024 times larger file system in every backup group.
uint64_t FreshExt(uint64_t bytes, uint32_t sectorSize) {
    const bool small = bytes < 512 * kMiB;
    const uint64_t block = std::max<uint64_t>(small ? 1024 : 4096, sectorSize > 1024 ? sectorSize : 0);
    const uint64_t blocks = bytes / block;
    if (blocks == 0) return 0;
    const uint64_t perGroup = 8 * block;
    const uint64_t groups = DivUp(blocks, perGroup);
    const uint64_t inodes = bytes / (small ? 4096 : 16384);
    const uint64_t descPerBlock = block / 64;
    const uint64_t gdt = DivUp(groups, descPerBlock);
    const uint64_t growTo = std::min<uint64_t>(0xFFFFFFFFull, blocks * 1024);
    const uint64_t wanted = DivUp(DivUp(growTo, perGroup), descPerBlock);
    const uint64_t reserved = std::min<uint64_t>(wanted > gdt ? wanted - gdt : 0, block / 4);
    uint64_t backups = 0;
    for (uint64_t g = 0; g < groups; ++g) backups += HoldsBackup(g) ? 1 : 0;
    // Bitmaps of every group, the root folder and lost+found.
    const uint64_t metadataBlocks = backups * (1 + gdt + reserved) + 2 * groups + 16;
    return inodes * 256 + (ExtJournalBlocks(blocks) + metadataBlocks) * block;
}

// NTFS as mkntfs makes it: 4 KiB clusters, a log of a 200th of the volume (2 MiB below 256 MiB,
// 64 MiB at most), the cluster bitmap and the first records of the MFT and its companions.
uint64_t FreshNtfs(uint64_t bytes) {
    const uint64_t cluster = 4096;
    const uint64_t log = bytes < 256 * kMiB ? 2 * kMiB : std::min<uint64_t>(bytes / 200, 64 * kMiB);
    const uint64_t bitmap = DivUp(DivUp(bytes / cluster, 8), cluster) * cluster;
    return log + bitmap + 460 * kKiB;
}

// FAT as mkfs.fat makes it: reserved sectors, two tables, the root folder (a fixed area on
// FAT16, one cluster on FAT32).
uint64_t FreshFat(int fileSystem, uint64_t bytes, uint32_t sectorSize) {
    const uint64_t sector = sectorSize ? sectorSize : 512;
    if (fileSystem == devmodel::kFsFat32) {
        uint64_t cluster = sector;
        if (bytes >= 260 * kMiB) cluster = 4 * kKiB;
        if (bytes > 8192 * kMiB) cluster = 8 * kKiB;
        if (bytes > 16384 * kMiB) cluster = 16 * kKiB;
        if (bytes > 32768 * kMiB) cluster = 32 * kKiB;
        cluster = std::max(cluster, sector);
        const uint64_t table = DivUp(bytes / cluster * 4, sector) * sector;
        return 32 * sector + 2 * table + cluster;
    }
    uint64_t cluster = std::max<uint64_t>(2 * kKiB, sector);
    while (bytes / cluster > 65524 && cluster < 64 * kKiB) cluster *= 2;
    const uint64_t table = DivUp(bytes / cluster * 2, sector) * sector;
    return cluster / sector * sector + 2 * table + 16 * kKiB;
}

}  // namespace

uint64_t FreshUsedBytes(int fileSystem, uint64_t bytes, uint32_t sectorSize) {
    uint64_t used = 0;
    switch (fileSystem) {
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        used = FreshFat(fileSystem, bytes, sectorSize);
        break;
    case devmodel::kFsNtfs:
        used = FreshNtfs(bytes);
        break;
    case devmodel::kFsExt4:
        used = FreshExt(bytes, sectorSize);
        break;
    default:
        return 0;
    }
    return std::min(used, bytes);
}

}  // namespace inplace
