/*
 * Gives libntfs-3g a device whose operations act on an IRangeDevice, and mounts a volume on it.
 * Mount stores the range device in Private, which libntfs-3g hands back to each operation through
 * d_private; Read and Write add a file position on top of PRead and PWrite. Open records read-only
 * mode in the device's flags, and Close, PWrite and Sync depend on that flag. Failures are
 * reported in the POSIX way, as -1 with errno set.
 */
#include "writer/device/CNtfsVolume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "LogWriter.h"
#include "writer/device/NtfsHeaders.h"

struct inplace::CNtfsVolume::Private {
    IRangeDevice* device = nullptr;
    // Moved by Seek, Read and Write; PRead and PWrite take their own offset and leave it alone.
    s64 position = 0;
};

namespace inplace {

namespace {
using Private = CNtfsVolume::Private;

Private* Of(struct ntfs_device* dev) { return static_cast<Private*>(dev->d_private); }

int LogToProgram(const char*, const char*, int, u32 level, void*, const char* format, va_list args) {
    // Only errors and warnings pass; the library's other levels are dropped. Longer messages are
    // cut to 511 characters.
    if (!(level & (NTFS_LOG_LEVEL_ERROR | NTFS_LOG_LEVEL_PERROR | NTFS_LOG_LEVEL_CRITICAL | NTFS_LOG_LEVEL_WARNING)))
        return 0;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    CLogWriter::Log("libntfs-3g: %s", text);
    return 0;
}

int Open(struct ntfs_device* dev, int flags) {
    Private* p = Of(dev);
    const bool write = (flags & O_ACCMODE) != O_RDONLY;
    if (write && !p->device->Writable()) {
        errno = EROFS;
        return -1;
    }
    if (!write) NDevSetReadOnly(dev);
    p->position = 0;
    NDevSetOpen(dev);
    return 0;
}

int Close(struct ntfs_device* dev) {
    Private* p = Of(dev);
    // A read-only device has nothing to flush. The open flag is cleared below even when the flush
    // fails.
    const bool flushed = NDevReadOnly(dev) || p->device->Flush();
    NDevClearOpen(dev);
    if (!flushed) {
        errno = EIO;
        return -1;
    }
    return 0;
}

s64 Seek(struct ntfs_device* dev, s64 offset, int whence) {
    Private* p = Of(dev);
    const s64 length = static_cast<s64>(p->device->Length());
    s64 to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? p->position + offset : length + offset;
    // Only positions before the start are refused. One past the end is accepted here; a read there
    // then returns 0 and a write fails with EINVAL.
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    return p->position = to;
}

s64 PRead(struct ntfs_device* dev, void* buffer, s64 count, s64 offset) {
    Private* p = Of(dev);
    const s64 length = static_cast<s64>(p->device->Length());
    if (offset < 0 || count < 0) {
        errno = EINVAL;
        return -1;
    }
    if (offset >= length) return 0;
    // A read that crosses the end is shortened: with a length of 1000, 200 bytes asked for at 900
    // become 100. The range device is therefore never asked for bytes outside the partition.
    count = std::min(count, length - offset);
    if (!p->device->ReadAt(uint64_t(offset), buffer, size_t(count))) {
        errno = EIO;
        return -1;
    }
    return count;
}

s64 PWrite(struct ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
    Private* p = Of(dev);
    const s64 length = static_cast<s64>(p->device->Length());
    if (NDevReadOnly(dev)) {
        errno = EROFS;
        return -1;
    }
    // An offset equal to the length passes and ends as a write of 0 bytes; anything beyond is an
    // error. A write that crosses the end is shortened like a read, so the caller must look at the
    // returned count.
    if (offset < 0 || count < 0 || offset > length) {
        errno = EINVAL;
        return -1;
    }
    count = std::min(count, length - offset);
    if (!p->device->WriteAt(uint64_t(offset), buffer, size_t(count))) {
        errno = EIO;
        return -1;
    }
    NDevSetDirty(dev);
    return count;
}

s64 Read(struct ntfs_device* dev, void* buffer, s64 count) {
    const s64 n = PRead(dev, buffer, count, Of(dev)->position);
    if (n > 0) Of(dev)->position += n;
    return n;
}

s64 Write(struct ntfs_device* dev, const void* buffer, s64 count) {
    const s64 n = PWrite(dev, buffer, count, Of(dev)->position);
    if (n > 0) Of(dev)->position += n;
    return n;
}

int Sync(struct ntfs_device* dev) {
    // The dirty flag goes only after a successful flush, so a failed sync leaves the device marked
    // as still holding unwritten changes.
    if (NDevReadOnly(dev) || Of(dev)->device->Flush()) {
        NDevClearDirty(dev);
        return 0;
    }
    errno = EIO;
    return -1;
}

int Stat(struct ntfs_device* dev, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    // Presented as a regular file of the partition's length, whatever the range device lies on.
    st->st_mode = S_IFREG | 0600;
    st->st_size = static_cast<off_t>(Of(dev)->device->Length());
    st->st_blksize = 4096;
    return 0;
}

int Ioctl(struct ntfs_device* dev, unsigned long request, void* argument) {
    switch (request) {
    case BLKGETSIZE64:
        *static_cast<uint64_t*>(argument) = Of(dev)->device->Length();
        return 0;
    case BLKSSZGET:
        *static_cast<int*>(argument) = static_cast<int>(Of(dev)->device->SectorSize());
        return 0;
    // Accepted without effect, since the range device takes byte offsets and lengths.
    case BLKBSZSET:
        return 0;
    default:
        errno = EOPNOTSUPP;
        return -1;
    }
}

struct ntfs_device_operations g_operations = [] {
    struct ntfs_device_operations o {};
    o.open = Open;
    o.close = Close;
    o.seek = Seek;
    o.read = Read;
    o.write = Write;
    o.pread = PRead;
    o.pwrite = PWrite;
    o.sync = Sync;
    o.stat = Stat;
    o.ioctl = Ioctl;
    return o;
}();

std::once_flag g_logOnce;
}  // namespace

CNtfsVolume::CNtfsVolume() : m_private(std::make_unique<Private>()) {}

CNtfsVolume::~CNtfsVolume() { Unmount(); }

bool CNtfsVolume::Mount(IRangeDevice* device, bool writable) {
    // The old volume must go first: it flushes through the device pointer replaced below, and its
    // own pointers would be overwritten.
    Unmount();
    std::call_once(g_logOnce, [] { ntfs_log_set_handler(LogToProgram); });
    m_private->device = device;
    m_device = ntfs_device_alloc("partition-range", 0, &g_operations, m_private.get());
    if (!m_device) return false;
    // Asking for a writable mount of a read-only device gives a read-only mount, not a failure.
    const unsigned long flags = writable && device->Writable() ? NTFS_MNT_NONE : NTFS_MNT_RDONLY;
    m_volume = ntfs_device_mount(m_device, flags);
    if (!m_volume) {
        // Logged before the device is freed, as that call could change errno. After a failed mount
        // the device still belongs to this object, so it is freed here.
        CLogWriter::Log("In place: the NTFS file system cannot be mounted (%s)", std::strerror(errno));
        ntfs_device_free(m_device);
        m_device = nullptr;
        return false;
    }
    return true;
}

bool CNtfsVolume::Unmount() {
    if (!m_volume) return true;
    // The volume owns the device from a successful mount on, and frees it.
    const bool ok = ntfs_umount(m_volume, FALSE) == 0;
    // Both pointers are dropped whatever the result, so a failed unmount cannot be retried: a
    // second call finds no volume and returns true.
    m_volume = nullptr;
    m_device = nullptr;
    return ok;
}

}  // namespace inplace
