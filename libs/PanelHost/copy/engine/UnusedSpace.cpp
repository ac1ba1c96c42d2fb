#include "UnusedSpace.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "AllocationReader.h"
#include "CDiskImage.h"
#include "LogWriter.h"
#include "writer/range/CProtectedRange.h"

namespace copyfiles {

bool FreeSpaceOf(int diskNumber, uint64_t offset, int fileSystem, uint64_t fileSystemBytes,
                 std::vector<std::pair<uint64_t, uint64_t>>* free) {
    copyengine::CDiskImage disk;
    copyengine::UsedMap used;
    std::string why;
    free->clear();
    if (!disk.Open(diskNumber, false, &why) ||
        !copyengine::ReadUsedMap(disk, int64_t(offset), int64_t(fileSystemBytes), fileSystem, &used, &why)) {
        CLogWriter::Log("The free space of disk %d at %llu is not known (%s); every write saves its old bytes",
                        diskNumber, (unsigned long long)offset, why.c_str());
        return false;
    }
    // The gaps between the used extents, within the file system's own bytes.
    const int64_t end = std::min(int64_t(fileSystemBytes), used.FileSystemBytes());
    int64_t from = 0;
    for (const copyengine::ByteExtent& extent : used.Extents()) {
        if (extent.offset >= end) break;
        if (extent.offset > from) free->emplace_back(uint64_t(from), uint64_t(extent.offset - from));
        from = std::max(from, extent.End());
    }
    if (from < end) free->emplace_back(uint64_t(from), uint64_t(end - from));
    return true;
}

bool MarkFreeSpaceUnused(inplace::CProtectedRange& range, int fileSystem, uint64_t fileSystemBytes) {
    const inplace::PartitionRange& at = range.Range();
    std::vector<std::pair<uint64_t, uint64_t>> free;
    if (!FreeSpaceOf(at.diskNumber, at.offset, fileSystem, std::min(fileSystemBytes, at.length), &free)) return false;
    range.SetUnusedBefore(std::move(free));
    return true;
}

}  // namespace copyfiles
