// The used map of a FAT file system: the reserved area, the tables and the fixed root
// directory, and every cluster whose table entry is not free (bad clusters are left out:
// their contents mean nothing and may not even read).
#include <algorithm>
#include <vector>

#include "AllocationReader.h"
#include "FsLayouts.h"

namespace copyengine {

bool ReadFatUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, UsedMap* map,
                    std::string* why) {
    uint8_t boot[512];
    fsmaps::FatGeometry g;
    if (!disk.ReadAt(offset, boot, sizeof(boot)) || !fsmaps::ReadFatGeometry(boot, length, &g)) {
        if (why) *why = "the FAT boot sector is not readable";
        return false;
    }
    UsedMap out(fileSystem, int64_t(g.totalSectors * g.bytesPerSector), uint32_t(g.ClusterBytes()));
    out.Add(0, int64_t(g.FirstDataSector() * g.bytesPerSector));

    // The first table, a piece at a time; each piece holds whole entries (two FAT12 entries
    // share three bytes, so FAT12 pieces are a multiple of three bytes).
    const uint64_t tableStart = uint64_t(g.reservedSectors) * g.bytesPerSector;
    const uint64_t tableBytes = uint64_t(g.fatSectors) * g.bytesPerSector;
    const uint64_t pieceBytes = g.bits == 12 ? 3u << 18 : 1u << 20;
    const uint64_t entriesPerPiece = pieceBytes * 8 / uint64_t(g.bits);
    std::vector<uint8_t> piece;
    uint64_t pieceIndex = ~uint64_t(0);
    int64_t runStart = -1;  // first cluster of the run of used clusters being collected
    auto closeRun = [&](uint64_t end) {
        if (runStart < 0) return;
        out.Add(int64_t(g.ClusterOffset(uint64_t(runStart))), int64_t((end - uint64_t(runStart)) * g.ClusterBytes()));
        runStart = -1;
    };
    for (uint64_t c = 2; c < g.clusters + 2; ++c) {
        if (c / entriesPerPiece != pieceIndex) {
            pieceIndex = c / entriesPerPiece;
            const uint64_t from = pieceIndex * pieceBytes;
            piece.assign(size_t(std::min(pieceBytes, tableBytes - from)), 0);
            if (!disk.ReadAt(offset + int64_t(tableStart + from), piece.data(), piece.size())) {
                if (why) *why = "the FAT cannot be read";
                return false;
            }
        }
        const uint32_t entry = fsmaps::FatEntry(piece.data(), piece.size(), g.bits, c % entriesPerPiece);
        const bool used = entry != 0 && !fsmaps::IsBadFatEntry(entry, g.bits);
        if (used && runStart < 0) runStart = int64_t(c);
        if (!used) closeRun(c);
    }
    closeRun(g.clusters + 2);
    *map = std::move(out);
    return true;
}

}  // namespace copyengine
