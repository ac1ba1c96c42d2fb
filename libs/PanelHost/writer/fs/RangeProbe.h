// What libblkid finds inside a partition range of an open disk, probed at the range's offset
// (never through a loop device): the file system with its label, for checking that a write left
// what it meant to leave, and every signature (file systems, RAID and volume-manager labels,
// partition tables) with where its magic bytes lie, so that a new file system leaves no old one
// findable beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/InPlaceExport.h"

namespace inplace {

struct FoundFileSystem {
    bool found = false;
    std::string type;     // blkid TYPE: "vfat", "ntfs", "ext4" ...
    std::string version;  // blkid VERSION: "FAT16", "FAT32" ...
    std::string label;    // UTF-8
    std::string uuid;
    // The device model's file-system code for it (FAT16, FAT32, NTFS, EXT2, EXT3, EXT4, ...);
    // 255 when nothing was found.
    int fileSystem = 255;
};

struct FoundSignature {
    uint64_t at = 0;  // relative to the range
    uint64_t length = 0;
    std::string type;
};

DW_INPLACE_EXPORT FoundFileSystem ProbeFileSystem(int fd, uint64_t offset, uint64_t length);
DW_INPLACE_EXPORT std::vector<FoundSignature> FindSignatures(int fd, uint64_t offset, uint64_t length);

}  // namespace inplace
