/*
 * Completes a volume record in place from a probe of the disk image. It acts only when the
 * record's code is 0 or "not recognised" and there is exactly one extent, because the probe needs
 * one contiguous range. Nothing is written until a file system has been found, so each earlier
 * return leaves the record untouched. Used bytes are rounded up to whole sectors but capped at the
 * extent's length.
 */
#include "SimpleVolumeProbe.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "DeviceItems.h"
#include "FileSystemProbe.h"

namespace ldm {

void ProbeSimpleVolume(uint8_t* record, const std::vector<Extent>& extents,
                       const std::vector<platform::DiskRecord>& disks) {
    const uint32_t code = ReadU32(record + kRecFileSystem);
    if ((code != 0 && code != uint32_t(devmodel::kFsNotRecognized)) || extents.size() != 1) return;
    const int number = int(ReadU32(extents[0].data() + kExtDiskNumber));
    const int64_t offset = ReadI64(extents[0].data() + kExtOffset), length = ReadI64(extents[0].data() + kExtLength);
    const auto disk = std::find_if(disks.begin(), disks.end(),
                                   [number](const platform::DiskRecord& d) { return d.number == number; });
    if (disk == disks.end() || offset < 0 || length <= 0) return;
    const int fd = platform::OpenDiskImage(*disk, false);
    if (fd < 0) return;
    const unsigned sectorSize = disk->sectorSize ? disk->sectorSize : 512;
    dm::ProbeResult found;
    {
        // The inner block ends the probe's life before the descriptor it was given is closed.
        dm::FileSystemProbe probe(fd, sectorSize);
        found = probe.Probe(offset, length);
    }
    ::close(fd);
    if (!found.found || found.fsCode == devmodel::kFsNotRecognized) return;
    WriteU32(record + kRecFileSystem, uint32_t(found.fsCode));
    // A label already in the record is kept; otherwise at most 258 bytes are copied.
    if (found.hasLabel && record[kRecLabel] == 0)
        std::memcpy(record + kRecLabel, found.label.data(), std::min<size_t>(found.label.size(), 258));
    if (found.clusterBytes > 0) {
        WriteU32(record + kRecClusterBytes, found.clusterBytes);
        // A cluster smaller than the sector would divide to 0, for example 512 / 4096, so the
        // count is held at 1 or more.
        WriteU32(record + kRecSectorsPerCluster, std::max<uint32_t>(1, found.clusterBytes / sectorSize));
    }
    // Whole sectors, as the device model counts a partition's.
    if (found.usedBytes >= 0)
        WriteI64(record + kRecUsedBytes,
                 std::min((found.usedBytes + sectorSize - 1) / sectorSize * sectorSize, length));
}

}  // namespace ldm
