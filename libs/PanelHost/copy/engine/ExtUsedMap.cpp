// The used map of an ext2/3/4 file system: the blocks its block bitmaps mark (libext2fs
// computes the bitmaps of groups that were never initialised, with their metadata marked),
// and the boot block in front of the first data block. libext2fs reads the range through the
// in-place library's device hook; nothing is written.
#include <ext2fs/ext2fs.h>

#include "AllocationReader.h"
#include "CDiskImageRange.h"
#include "writer/device/CExt2RangeName.h"

namespace copyengine {

namespace {
struct ExtHandle {
    ext2_filsys fs = nullptr;
    ~ExtHandle() {
        if (fs) ext2fs_close_free(&fs);
    }
};
}  // namespace

bool ReadExtUsedMap(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, UsedMap* map,
                    std::string* why) {
    CDiskImageRange range(disk, offset, length, false);
    inplace::CExt2RangeName name(&range);
    ExtHandle handle;
    errcode_t error = ext2fs_open2(name.Name(), nullptr, EXT2_FLAG_64BITS, 0, 0, inplace::RangeIoManager(), &handle.fs);
    if (!error) error = ext2fs_read_block_bitmap(handle.fs);
    if (error) {
        if (why) *why = std::string("the ext block bitmaps cannot be read: ") + error_message(error);
        return false;
    }
    ext2_filsys fs = handle.fs;
    const int64_t blockBytes = fs->blocksize;
    const blk64_t blocks = ext2fs_blocks_count(fs->super);
    if (int64_t(blocks) * blockBytes > length) {
        if (why) *why = "the ext file system is larger than its partition";
        return false;
    }
    UsedMap out(fileSystem, int64_t(blocks) * blockBytes, uint32_t(blockBytes));
    const blk64_t first = fs->super->s_first_data_block;
    out.Add(0, int64_t(first) * blockBytes);  // the boot block of 1 KiB-block file systems
    for (blk64_t at = first; at < blocks;) {
        blk64_t set = 0, clear = 0;
        if (ext2fs_find_first_set_block_bitmap2(fs->block_map, at, blocks - 1, &set) != 0) break;
        if (ext2fs_find_first_zero_block_bitmap2(fs->block_map, set, blocks - 1, &clear) != 0) clear = blocks;
        out.Add(int64_t(set) * blockBytes, int64_t(clear - set) * blockBytes);
        at = clear;
    }
    *map = std::move(out);
    return true;
}

}  // namespace copyengine
