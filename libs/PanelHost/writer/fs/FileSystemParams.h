// What file system to make on a partition and what its boot sector must know of the disk.
#pragma once

#include <QString>

#include <cstdint>

namespace inplace {

struct FileSystemSpec {
    int fileSystem = 0;  // device-model code: FAT16, FAT32, NTFS or EXT4
    QString label;       // as the user gave it (already checked against the file system's rules)
    uint32_t sectorSize = 512;
    // The boot sector's hidden sectors (FAT, NTFS): the partition's first sector for a primary
    // partition, its distance from its EBR for a logical one.
    uint64_t hiddenSectors = 0;
    unsigned heads = 255;
    unsigned sectorsPerTrack = 63;
    uint32_t clusterBytes = 0;  // the cluster size; 0 lets the tool choose
};

}  // namespace inplace
