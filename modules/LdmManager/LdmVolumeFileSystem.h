// The file system of a dynamic volume, read through the volume's reader: NTFS is recognised
// from its boot sector (cluster size), its label from $Volume and its used bytes from the
// cluster bitmap; anything else stays "not recognised".
#pragma once

#include <cstdint>
#include <string>

#include "FsLayouts.h"

namespace ldm {

struct VolumeFileSystem {
    int fsCode = 255;   // 4 NTFS; 255 not recognised
    std::string label;  // UTF-8
    uint32_t clusterBytes = 0;
    uint32_t sectorBytes = 0;  // the file system's bytes per sector
    int64_t usedBytes = -1;    // -1 when unknown
};

// `read` reads bytes of the volume, which is `size` bytes long.
VolumeFileSystem ReadVolumeFileSystem(const fsmaps::Reader& read, int64_t size);

}  // namespace ldm
