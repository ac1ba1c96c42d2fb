/*
 * Checks that a byte range lies on an open disk, then has the reader for its file-system code mark
 * which bytes are in use.
 */
#include "AllocationReader.h"

#include "DeviceItems.h"

namespace copyengine {

// Lists the same codes as the switch in ReadUsedMap; kRawContent is left out, though ReadUsedMap
// accepts it.
bool CanReadUsedMap(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
    case devmodel::kFsNtfs:
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return true;
    default:
        return false;
    }
}

bool ReadUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, UsedMap* map,
                 std::string* why) {
    // A range may end exactly at the disk's end: offset 1 MiB with length 1 MiB passes on a 2 MiB
    // disk.
    if (!disk.IsOpen() || offset < 0 || length <= 0 || offset + length > disk.SizeBytes()) {
        if (why) *why = "the range lies outside the disk";
        return false;
    }
    switch (fileSystem) {
    case kRawContent:
        *map = UsedMap(kRawContent, length, 512);
        // One extent covers the whole range.
        map->Add(0, length);
        return true;
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return ReadFatUsedMap(disk, offset, length, fileSystem, map, why);
    case devmodel::kFsNtfs:
        return ReadNtfsUsedMap(disk, offset, length, map, why);
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return ReadExtUsedMap(disk, offset, length, fileSystem, map, why);
    default:
        if (why) *why = "the file system's allocation cannot be read";
        return false;
    }
}

}  // namespace copyengine
