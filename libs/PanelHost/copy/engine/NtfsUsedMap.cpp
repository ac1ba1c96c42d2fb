// The used map of an NTFS volume: the clusters its cluster bitmap marks (the boot file, the
// MFT and every other metadata file are clusters like any other), and the backup boot sector
// (NtfsBackupBootSector).
#include <cstring>

#include "AllocationReader.h"
#include "DeviceItems.h"
#include "FsLayouts.h"

namespace copyengine {

// Returns the backup's offset from the volume's first byte, or -1 when neither place holds one.
// The place right after the volume's sectors is tried first, then the last whole sector of the
// range: with 512-byte sectors and a length of 1,000,000 that is 1953 * 512 - 512 = 999,424.
// bytesPerSector must not be zero, as it divides the length.
int64_t NtfsBackupBootSector(const CDiskImage& disk, int64_t offset, int64_t length, uint64_t totalSectors,
                             uint32_t bytesPerSector) {
    const int64_t sector = int64_t(bytesPerSector);
    for (const int64_t at : {int64_t(totalSectors) * sector, length / sector * sector - sector}) {
        uint8_t boot[512];
        // An offset below one sector would be the primary boot sector itself or lie before the
        // range. A failed read only moves on to the next place.
        if (at < sector || at + sector > length || !disk.ReadAt(offset + at, boot, sizeof(boot))) continue;
        if (std::memcmp(boot + 3, "NTFS    ", 8) == 0 && boot[510] == 0x55 && boot[511] == 0xAA) return at;
    }
    return -1;
}

bool ReadNtfsUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, UsedMap* map, std::string* why) {
    uint8_t boot[512];
    fsmaps::NtfsGeometry g;
    if (!disk.ReadAt(offset, boot, sizeof(boot)) || !fsmaps::ReadNtfsGeometry(boot, length, &g)) {
        if (why) *why = "the NTFS boot sector is not readable";
        return false;
    }
    const int64_t found = NtfsBackupBootSector(disk, offset, length, g.totalSectors, g.bytesPerSector);
    const bool hasBackup = found >= 0;
    const int64_t backup = hasBackup ? found : int64_t(g.totalSectors * g.bytesPerSector);
    // The size must reach past the backup, because UsedMap::Add cuts whatever lies beyond it.
    UsedMap out(devmodel::kFsNtfs, hasBackup ? backup + g.bytesPerSector : backup, uint32_t(g.clusterBytes));

    uint64_t cluster = 0;  // first cluster of the bitmap byte handed next
    int64_t runStart = -1;
    auto closeRun = [&](uint64_t end) {
        if (runStart < 0) return;
        out.Add(runStart * int64_t(g.clusterBytes), int64_t((end - uint64_t(runStart)) * g.clusterBytes));
        runStart = -1;
    };
    const auto reader = [&](int64_t at, void* buffer, size_t n) { return disk.ReadAt(offset + at, buffer, n); };
    const auto sink = [&](const uint8_t* bytes, size_t n) {
        // cluster and runStart outlive each call, so a run may span several buffers. Bits count
        // from the lowest: byte 0x0C at cluster 16 opens a run at 18 and closes it at 20, two
        // clusters long.
        for (size_t i = 0; i < n; ++i, cluster += 8) {
            const uint8_t byte = bytes[i];
            // A full byte inside a run and an empty byte outside one change nothing; the loop
            // header still advances cluster by 8.
            if (byte == 0xFF && runStart >= 0) continue;
            if (byte == 0x00 && runStart < 0) continue;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (byte & (1u << bit)) {
                    if (runStart < 0) runStart = int64_t(cluster + bit);
                } else {
                    closeRun(cluster + bit);
                }
            }
        }
        return true;
    };
    if (!fsmaps::ReadNtfsBitmap(reader, g, sink)) {
        if (why) *why = "the NTFS cluster bitmap cannot be read";
        return false;
    }
    // A run that reaches the volume's last cluster meets no clear bit, so it is closed here or it
    // would be lost.
    closeRun(g.clusters);
    if (hasBackup) out.Add(backup, g.bytesPerSector);
    *map = std::move(out);
    return true;
}

}  // namespace copyengine
