/*
 * Turns a run of sectors on a listed disk into a byte range, opening the disk only long enough to
 * measure it and filling the caller's range only after the bounds check has passed.
 */
#include "writer/range/PartitionRange.h"

#include <unistd.h>

#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace inplace {

bool MakePartitionRange(int diskNumber, uint64_t firstSector, uint64_t sectorCount, PartitionRange* range) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return false;
    const int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    const int64_t size = platform::DiskImageSize(fd);
    ::close(fd);
    const uint64_t ss = disk.sectorSize;
    const uint64_t sectors = size > 0 ? uint64_t(size) / ss : 0;
    // Subtracts because firstSector + sectorCount could wrap: of 1000 sectors, 990+10 passes and
    // 990+11 fails. A size that could not be read counts as 0 sectors and fails here.
    if (sectorCount == 0 || firstSector >= sectors || sectorCount > sectors - firstSector) {
        CLogWriter::Log("In place: sectors %llu+%llu do not lie inside disk %d", (unsigned long long)firstSector,
                        (unsigned long long)sectorCount, diskNumber);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    range->diskNumber = diskNumber;
    range->sectorSize = disk.sectorSize;
    range->offset = firstSector * ss;
    range->length = sectorCount * ss;
    range->diskBytes = uint64_t(size);
    return true;
}

}  // namespace inplace
