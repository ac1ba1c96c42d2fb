/*
 * Turns a file system's used extents into the list of gaps between them and hands that list to the
 * partition's protected range. The walk relies on the extents being sorted, and it stops at the
 * smaller of the file system's own size and the length asked for.
 */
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

bool MarkFreeSpaceUnused(inplace::CProtectedRange& range, int fileSystem, uint64_t fileSystemBytes) {
    const inplace::PartitionRange& at = range.Range();
    copyengine::CDiskImage disk;
    copyengine::UsedMap used;
    std::string why;
    const int64_t length = int64_t(std::min(fileSystemBytes, at.length));
    if (!disk.Open(at.diskNumber, false, &why) ||
        !copyengine::ReadUsedMap(disk, int64_t(at.offset), length, fileSystem, &used, &why)) {
        CLogWriter::Log("Copy: the free space of disk %d at %llu is not known (%s); every write saves its old bytes",
                        at.diskNumber, (unsigned long long)at.offset, why.c_str());
        return false;
    }
    // The gaps between the used extents, within the file system's own bytes.
    const int64_t end = std::min(length, used.FileSystemBytes());
    std::vector<std::pair<uint64_t, uint64_t>> free;
    int64_t from = 0;
    for (const copyengine::ByteExtent& extent : used.Extents()) {
        if (extent.offset >= end) break;
        if (extent.offset > from) free.emplace_back(uint64_t(from), uint64_t(extent.offset - from));
        // Used extents 0-4096 and 8192-12288 with end 16384 give the gaps {4096, 4096} and {12288,
        // 4096}; the second comes from the check after the loop.
        from = std::max(from, extent.End());
    }
    if (from < end) free.emplace_back(uint64_t(from), uint64_t(end - from));
    range.SetUnusedBefore(std::move(free));
    return true;
}

}  // namespace copyfiles
