/*
 * Implements a libext2fs I/O manager whose channels read and write through an IRangeDevice. A
 * CExt2RangeName registers its device in a process-wide map under a generated name; opening that
 * name looks the device up and stores the bare pointer in the channel. From then on the channel
 * callbacks use that pointer without the map or its lock, turning block numbers into byte offsets
 * with the channel's current block size.
 */
#include "writer/device/CExt2RangeName.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace inplace {

namespace {
std::mutex g_lock;
std::map<std::string, IRangeDevice*>& Devices() {
    static auto* devices = new std::map<std::string, IRangeDevice*>;
    return *devices;
}

IRangeDevice* DeviceOf(io_channel channel) { return static_cast<IRangeDevice*>(channel->private_data); }

// Bytes of a transfer: count blocks, or -count bytes.
uint64_t Bytes(io_channel channel, int count) {
    // With 1024-byte blocks, a count of 3 means 3072 bytes and a count of -512 means 512 bytes.
    // Widening before the negation keeps the smallest int from overflowing.
    return count < 0 ? uint64_t(-int64_t(count)) : uint64_t(count) * uint64_t(channel->block_size);
}

errcode_t OpenChannel(const char* name, int flags, io_channel* out) {
    IRangeDevice* device = nullptr;
    {
        // The lock covers the lookup alone; the device's lifetime is up to its owner.
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = Devices().find(name ? name : "");
        if (it != Devices().end()) device = it->second;
    }
    if (!device) return EXT2_ET_BAD_DEVICE_NAME;
    // Refused at open, so a caller that wants to write learns of a read-only device before it
    // changes anything.
    if ((flags & IO_FLAG_RW) && !device->Writable()) return EROFS;
    io_channel channel = nullptr;
    errcode_t error = ext2fs_get_memzero(sizeof(struct struct_io_channel), &channel);
    if (error) return error;
    error = ext2fs_get_mem(std::strlen(name) + 1, &channel->name);
    if (error) {
        ext2fs_free_mem(&channel);
        return error;
    }
    std::strcpy(channel->name, name);
    channel->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    channel->manager = RangeIoManager();
    // A starting value until libext2fs sets the file system's own size through SetBlockSize.
    channel->block_size = 1024;
    channel->refcount = 1;
    channel->private_data = device;
    *out = channel;
    return 0;
}

errcode_t CloseChannel(io_channel channel) {
    // A channel can be shared; only the release of the last reference flushes and frees it.
    if (--channel->refcount > 0) return 0;
    // The flush needs the channel's device pointer, so it comes before the frees. The channel is
    // freed even when the flush fails, and the error code is then the only trace of it.
    const bool flushed = !DeviceOf(channel)->Writable() || DeviceOf(channel)->Flush();
    ext2fs_free_mem(&channel->name);
    ext2fs_free_mem(&channel);
    return flushed ? 0 : EXT2_ET_SHORT_WRITE;
}

errcode_t SetBlockSize(io_channel channel, int size) {
    // Later transfers scale both their offset and their positive counts by this: block 2 lies at
    // byte 2048 with 1024-byte blocks, at 8192 with 4096-byte ones.
    channel->block_size = size;
    return 0;
}

errcode_t Read64(io_channel channel, unsigned long long block, int count, void* data) {
    const uint64_t size = Bytes(channel, count);
    return DeviceOf(channel)->ReadAt(block * uint64_t(channel->block_size), data, size) ? 0 : EXT2_ET_SHORT_READ;
}

errcode_t Write64(io_channel channel, unsigned long long block, int count, const void* data) {
    const uint64_t size = Bytes(channel, count);
    return DeviceOf(channel)->WriteAt(block * uint64_t(channel->block_size), data, size) ? 0 : EXT2_ET_SHORT_WRITE;
}

errcode_t Read32(io_channel channel, unsigned long block, int count, void* data) {
    return Read64(channel, block, count, data);
}

errcode_t Write32(io_channel channel, unsigned long block, int count, const void* data) {
    return Write64(channel, block, count, data);
}

errcode_t WriteBytes(io_channel channel, unsigned long offset, int size, const void* data) {
    // The offset here is in bytes and is not scaled by the block size. A negative size is refused
    // before the cast could turn it into a huge length.
    return size >= 0 && DeviceOf(channel)->WriteAt(offset, data, size_t(size)) ? 0 : EXT2_ET_SHORT_WRITE;
}

errcode_t FlushChannel(io_channel channel) {
    return !DeviceOf(channel)->Writable() || DeviceOf(channel)->Flush() ? 0 : EXT2_ET_SHORT_WRITE;
}

errcode_t SetOption(io_channel, const char*, const char*) { return EXT2_ET_INVALID_ARGUMENT; }

struct struct_io_manager g_manager = [] {
    struct struct_io_manager m {};
    m.magic = EXT2_ET_MAGIC_IO_MANAGER;
    m.name = "Partition range I/O manager";
    m.open = OpenChannel;
    m.close = CloseChannel;
    m.set_blksize = SetBlockSize;
    m.read_blk = Read32;
    m.write_blk = Write32;
    m.flush = FlushChannel;
    m.write_byte = WriteBytes;
    m.set_option = SetOption;
    m.read_blk64 = Read64;
    m.write_blk64 = Write64;
    return m;
}();

std::atomic<unsigned> g_next{0};
}  // namespace

io_manager RangeIoManager() { return &g_manager; }

CExt2RangeName::CExt2RangeName(IRangeDevice* device) {
    m_name = "dw-range-" + std::to_string(++g_next);
    std::lock_guard<std::mutex> hold(g_lock);
    Devices()[m_name] = device;
}

CExt2RangeName::~CExt2RangeName() {
    // Stops new opens of the name only; a channel already open still holds the device pointer.
    std::lock_guard<std::mutex> hold(g_lock);
    Devices().erase(m_name);
}

}  // namespace inplace
