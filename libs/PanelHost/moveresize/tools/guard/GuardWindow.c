/* The resize guard's window: for a tool with no offset form (ntfsresize), the partition's range
 * of the image stands in for the whole file. Descriptors the tool opens on the image have their
 * positions moved by the range's offset, reads end at the range's end (so a tool that looks for
 * the device's size by reading finds the partition's), seeks from the end count from the range's
 * end, and fstat and the block-device size questions answer the range's length. The file
 * position of such a descriptor is kept in image terms; the tool sees it less the offset.
 * Vectored reads and shared mappings of a windowed descriptor are refused (the tools this is
 * for use neither). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "GuardInternal.h"

enum { kMaxFds = 4096 };

static int g_enabled;
static uint64_t g_base, g_size;
static unsigned char g_windowed[kMaxFds / 8];

void WindowInit(int enabled, uint64_t base, uint64_t size) {
    g_enabled = enabled;
    g_base = base;
    g_size = size;
}

int WindowEnabled(void) { return g_enabled; }

void WindowAdopt(int fd) {
    if (g_enabled && fd >= 0 && fd < kMaxFds) g_windowed[fd / 8] |= (unsigned char)(1u << (fd % 8));
}

void WindowOpened(int fd) {
    if (!g_enabled || fd < 0 || fd >= kMaxFds) return;
    WindowAdopt(fd);
    REAL(lseek64)(fd, (off64_t)g_base, SEEK_SET); /* the window's first byte */
}

void WindowForget(int fd) {
    if (fd >= 0 && fd < kMaxFds) g_windowed[fd / 8] &= (unsigned char)~(1u << (fd % 8));
}

int IsWindowed(int fd) { return g_enabled && fd >= 0 && fd < kMaxFds && (g_windowed[fd / 8] & (1u << (fd % 8))); }

uint64_t WindowToImage(int fd, uint64_t position) { return IsWindowed(fd) ? position + g_base : position; }

/* How much of a read of size at the image offset lies inside the window. */
static size_t Clamp(uint64_t at, size_t size) {
    const uint64_t end = g_base + g_size;
    if (at >= end) return 0;
    return end - at < size ? (size_t)(end - at) : size;
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    off64_t (*realLseek)(int, off64_t, int) = REAL(lseek64);
    if (!IsWindowed(fd)) return realLseek(fd, offset, whence);
    off64_t target;
    if (whence == SEEK_SET) {
        target = offset;
    } else if (whence == SEEK_CUR) {
        target = realLseek(fd, 0, SEEK_CUR) - (off64_t)g_base + offset;
    } else if (whence == SEEK_END) {
        target = (off64_t)g_size + offset;
    } else {
        errno = EINVAL; /* holes and data: the window has no such map */
        return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    const off64_t at = realLseek(fd, target + (off64_t)g_base, SEEK_SET);
    return at < 0 ? at : at - (off64_t)g_base;
}

off_t lseek(int fd, off_t offset, int whence) { return (off_t)lseek64(fd, offset, whence); }

ssize_t read(int fd, void* buffer, size_t count) {
    ssize_t (*realRead)(int, void*, size_t) = REAL(read);
    if (!IsWindowed(fd)) return realRead(fd, buffer, count);
    const off64_t at = REAL(lseek64)(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    return realRead(fd, buffer, Clamp((uint64_t)at, count));
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    ssize_t (*realPread)(int, void*, size_t, off64_t) = REAL(pread64);
    if (!IsWindowed(fd)) return realPread(fd, buffer, count, offset);
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t at = (uint64_t)offset + g_base;
    return realPread(fd, buffer, Clamp(at, count), (off64_t)at);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return pread64(fd, buffer, count, offset); }

static ssize_t Refused(void) {
    errno = EINVAL;
    return -1;
}

ssize_t readv(int fd, const struct iovec* iov, int count) {
    return IsWindowed(fd) ? Refused() : REAL(readv)(fd, iov, count);
}

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset) {
    return IsWindowed(fd) ? Refused() : REAL(preadv)(fd, iov, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* iov, int count, off64_t offset) {
    return IsWindowed(fd) ? Refused() : REAL(preadv64)(fd, iov, count, offset);
}

static void Resize(int fd, struct stat64* st) {
    if (IsWindowed(fd)) {
        st->st_size = (off64_t)g_size;
        st->st_blocks = (blkcnt64_t)(g_size / 512);
    }
}

int fstat64(int fd, struct stat64* st) {
    const int result = REAL(fstat64)(fd, st);
    if (result == 0) Resize(fd, st);
    return result;
}

int fstat(int fd, struct stat* st) {
    const int result = REAL(fstat)(fd, st);
    if (result == 0 && IsWindowed(fd)) {
        st->st_size = (off_t)g_size;
        st->st_blocks = (blkcnt_t)(g_size / 512);
    }
    return result;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (IsWindowed(fd) && request == BLKGETSIZE64) {
        *(uint64_t*)argument = g_size;
        return 0;
    }
    if (IsWindowed(fd) && request == BLKGETSIZE) {
        *(unsigned long*)argument = (unsigned long)(g_size / 512);
        return 0;
    }
    return REAL(ioctl)(fd, request, argument);
}

/* A copy of a descriptor sees what the original sees. */
static int Copied(int from, int to) {
    if (to >= 0) {
        WindowForget(to);
        if (IsWindowed(from)) WindowAdopt(to);
    }
    return to;
}

int dup(int fd) { return Copied(fd, REAL(dup)(fd)); }

int dup2(int fd, int to) { return Copied(fd, REAL(dup2)(fd, to)); }

int dup3(int fd, int to, int flags) { return Copied(fd, REAL(dup3)(fd, to, flags)); }

int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = REAL(fcntl64)(fd, command, argument);
    return command == F_DUPFD || command == F_DUPFD_CLOEXEC ? Copied(fd, result) : result;
}

int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = REAL(fcntl)(fd, command, argument);
    return command == F_DUPFD || command == F_DUPFD_CLOEXEC ? Copied(fd, result) : result;
}
