/*
 * Recognises NTFS by its boot sector and reports its geometry, label and used bytes; for a volume
 * under 512 bytes, a failed read or any other content, the result stays as default-constructed.
 */
#include "LdmVolumeFileSystem.h"

#include <cstring>

namespace ldm {

VolumeFileSystem ReadVolumeFileSystem(const fsmaps::Reader& read, int64_t size) {
    VolumeFileSystem out;
    uint8_t boot[512];
    fsmaps::NtfsGeometry g;
    if (size < int64_t(sizeof(boot)) || !read(0, boot, sizeof(boot)) || std::memcmp(boot + 3, "NTFS    ", 8) != 0 ||
        !fsmaps::ReadNtfsGeometry(boot, size, &g))
        return out;
    out.fsCode = 4;
    out.clusterBytes = uint32_t(g.clusterBytes);
    out.sectorBytes = g.bytesPerSector;
    fsmaps::ReadNtfsLabel(read, g, &out.label);
    uint64_t set = 0;
    const auto count = [&](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) set += uint64_t(__builtin_popcount(bytes[i]));
        return true;
    };
    // Each set bit is a cluster in use: 1000 bits at 4096 bytes make 4096000. An unreadable bitmap
    // leaves usedBytes alone.
    if (fsmaps::ReadNtfsBitmap(read, g, count)) out.usedBytes = int64_t(set * g.clusterBytes);
    return out;
}

}  // namespace ldm
