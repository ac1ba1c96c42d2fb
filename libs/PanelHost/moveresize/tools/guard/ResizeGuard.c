/* The guard preloaded into a resize tool that works on a partition inside a whole disk image
 * (resize2fs on "image?offset=N", the FAT resize helper on the image, ntfsresize through the
 * window onto the partition, GuardWindow.c): it keeps the tool inside the partition and makes
 * its writes undoable.
 *   - A write to the image outside the partition's range fails with EIO; nothing reaches the
 *     bytes of another partition or of the table.
 *   - Of a write, only the blocks whose bytes change are written (tools rewrite whole tables
 *     and logs of which little changes); nothing is saved for the others.
 *   - Before a block of the range is first changed, its old contents go to the undo journal
 *     (GuardJournal.c); the write waits until the record is complete, so a kill at any write
 *     leaves a journal that puts the old bytes back. Blocks inside the fresh range (room the
 *     file system did not use before) are not saved.
 *   - The image is never truncated or shortened: resize2fs cuts a regular file to the size of
 *     the file system it made, which for a disk image would drop every partition after it.
 *     Truncation, opening with O_TRUNC, writable shared mappings and moves of the file's
 *     contents (fallocate collapse/insert) are refused or turned into nothing.
 *   - The tool's flushes of the image are batched: one for every 64 MiB it changed goes through
 *     (the journal flushed first); the others return at once. A kill loses nothing the kernel
 *     holds, the journal is flushed whenever the tool closes the image, and the program flushes
 *     the image itself once the tool has ended.
 * Without DW_GUARD_TARGET the library does nothing. Without a journal the tool may read but
 * every write to the image fails (a tool asked for its limits); so it does when the journal
 * cannot be written. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "GuardInternal.h"
#include "UndoJournalFormat.h"

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_active;
static dev_t g_device;
static ino_t g_inode;
static uint64_t g_rangeStart, g_rangeEnd;
static uint64_t g_freshStart, g_freshEnd;
static uint32_t g_blockSize = 4096;
static unsigned char* g_saved; /* one bit per block of the range */
static int g_reader = -1;
static int g_broken;          /* no journal, or it failed: refuse every write */
static unsigned char* g_span; /* the image's present bytes of the blocks a write touches */
static size_t g_spanSize;
static uint64_t g_unsynced; /* bytes changed since the last flush that went through */
static const uint64_t kSyncBytes = 64u << 20;

static int ParseRange(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return 0;
    char* rest = NULL;
    unsigned long long a = strtoull(text, &rest, 10);
    if (!rest || *rest != ':') return 0;
    unsigned long long b = strtoull(rest + 1, NULL, 10);
    *start = a;
    *end = a + b;
    return b > 0;
}

void GuardComplain(const char* what) {
    static const char prefix[] = "resize guard: ";
    ssize_t (*realWrite)(int, const void*, size_t) = REAL(write);
    realWrite(2, prefix, sizeof prefix - 1);
    realWrite(2, what, strlen(what));
    realWrite(2, "\n", 1);
}

__attribute__((constructor)) static void Init(void) {
    const char* target = getenv(DW_GUARD_ENV_TARGET);
    if (!target || !*target) return;
    g_active = 1;
    struct stat st;
    if (stat(target, &st) != 0 || !ParseRange(getenv(DW_GUARD_ENV_RANGE), &g_rangeStart, &g_rangeEnd)) {
        g_broken = 1;
        GuardComplain("no image or range; every write to the image is refused");
        return;
    }
    g_device = st.st_dev;
    g_inode = st.st_ino;
    const char* window = getenv(DW_GUARD_ENV_WINDOW);
    WindowInit(window && strcmp(window, "1") == 0, g_rangeStart, g_rangeEnd - g_rangeStart);
    if (!ParseRange(getenv(DW_GUARD_ENV_FRESH), &g_freshStart, &g_freshEnd)) g_freshStart = g_freshEnd = 0;
    const char* journal = getenv(DW_GUARD_ENV_JOURNAL);
    if (!journal || !*journal) {
        g_broken = 1; /* reading only */
        return;
    }
    int (*realOpen)(const char*, int, ...) = REAL(open);
    g_reader = realOpen(target, O_RDONLY | O_CLOEXEC);
    const uint32_t block = JournalOpen(journal);
    if (g_reader < 0 || !block) {
        g_broken = 1;
        GuardComplain("the undo journal cannot be written; every write to the image is refused");
        return;
    }
    g_blockSize = block;
    uint64_t blocks = (g_rangeEnd - g_rangeStart + g_blockSize - 1) / g_blockSize;
    g_saved = calloc((size_t)(blocks / 8 + 1), 1);
    if (!g_saved) {
        g_broken = 1;
        GuardComplain("out of memory; every write to the image is refused");
    }
}

static int IsTargetStat(const struct stat* st) {
    return g_active && st->st_dev == g_device && st->st_ino == g_inode &&
           (S_ISREG(st->st_mode) || S_ISBLK(st->st_mode));
}

static int IsTargetFd(int fd) {
    if (!g_active || fd < 0 || fd == g_reader || fd == JournalFd()) return 0;
    struct stat st;
    return fstat(fd, &st) == 0 && IsTargetStat(&st);
}

static int IsTargetPath(int dir, const char* path) {
    if (!g_active || !path) return 0;
    struct stat st;
    return fstatat(dir, path, &st, 0) == 0 && IsTargetStat(&st);
}

static int Saved(uint64_t block) { return g_saved[block / 8] & (1u << (block % 8)); }
static void MarkSaved(uint64_t block) { g_saved[block / 8] |= (unsigned char)(1u << (block % 8)); }

/* Reads the image's bytes [at, at + size) into g_span (zeros past its end). */
static int ReadSpan(uint64_t at, size_t size) {
    if (size > g_spanSize) {
        unsigned char* bigger = realloc(g_span, size);
        if (!bigger) return 0;
        g_span = bigger;
        g_spanSize = size;
    }
    ssize_t (*realPread)(int, void*, size_t, off_t) = REAL(pread);
    size_t got = 0;
    while (got < size) {
        ssize_t n = realPread(g_reader, g_span + got, size - got, (off_t)(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) { /* past the end of the image: nothing there to keep */
            memset(g_span + got, 0, size - got);
            break;
        }
        got += (size_t)n;
    }
    return 1;
}

static int NeedsSaving(uint64_t block) {
    if (Saved(block)) return 0;
    const uint64_t at = g_rangeStart + block * g_blockSize;
    return !(at >= g_freshStart && at + g_blockSize <= g_freshEnd);
}

/* Whether a write of [offset, offset + size) to the image is allowed; refused (errno set) when
 * no journal can keep its old bytes or it reaches outside the range. Call with g_lock held. */
static int Allowed(uint64_t offset, uint64_t size) {
    if (g_broken) {
        errno = EIO;
        return 0;
    }
    if (offset < g_rangeStart || offset + size > g_rangeEnd || offset + size < offset) {
        GuardComplain("a write outside the partition was refused");
        errno = EIO;
        return 0;
    }
    return 1;
}

/* Saves the old bytes of the blocks [first, last] of the range that need it, as runs; with
 * span (the image's bytes from block spanFirst on), from there, else read here. Call with
 * g_lock held. */
static int SaveBlocks(uint64_t first, uint64_t last, const unsigned char* span, uint64_t spanFirst) {
    uint64_t runStart = UINT64_MAX;
    for (uint64_t b = first; b <= last + 1; ++b) {
        const int needs = b <= last && NeedsSaving(b);
        if (needs && runStart == UINT64_MAX) runStart = b;
        if (needs || runStart == UINT64_MAX) continue;
        const uint64_t at = g_rangeStart + runStart * g_blockSize;
        uint64_t end = g_rangeStart + b * g_blockSize;
        if (end > g_rangeEnd) end = g_rangeEnd;
        const unsigned char* old = span ? span + (runStart - spanFirst) * g_blockSize : NULL;
        if (!old && ReadSpan(at, (size_t)(end - at))) old = g_span;
        if (!old || !JournalSave(at, old, end - at)) {
            g_broken = 1;
            GuardComplain("the undo journal cannot be written; every write to the image is refused");
            errno = EIO;
            return 0;
        }
        for (uint64_t s = runStart; s < b; ++s) MarkSaved(s);
        runStart = UINT64_MAX;
    }
    return 1;
}

/* Lets a write of [offset, offset + size) whose bytes the guard does not see (vectored writes,
 * holes punched) go ahead once the old bytes of its blocks are saved: 0, or -1 with errno. */
static int Guard(uint64_t offset, uint64_t size) {
    if (size == 0) return 0;
    pthread_mutex_lock(&g_lock);
    int ok = Allowed(offset, size);
    if (ok)
        ok = SaveBlocks((offset - g_rangeStart) / g_blockSize, (offset + size - 1 - g_rangeStart) / g_blockSize, NULL,
                        0);
    if (ok) g_unsynced += size;
    pthread_mutex_unlock(&g_lock);
    return ok ? 0 : -1;
}

static int WriteAllAt(int fd, const unsigned char* data, uint64_t size, uint64_t at) {
    ssize_t (*realPwrite)(int, const void*, size_t, off64_t) = REAL(pwrite64);
    while (size) {
        ssize_t n = realPwrite(fd, data, (size_t)size, (off64_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        data += n;
        at += (uint64_t)n;
        size -= (uint64_t)n;
    }
    return 1;
}

/* Writes data to [offset, offset + size) of the image as the tool asked, block by block only
 * where it changes what is there, each changed block's old bytes saved first. Answers size, or
 * -1 with errno set. */
static ssize_t GuardedWrite(int fd, uint64_t offset, const void* data, uint64_t size) {
    if (size == 0) return 0;
    pthread_mutex_lock(&g_lock);
    ssize_t result = (ssize_t)size;
    const unsigned char* bytes = data;
    if (!Allowed(offset, size)) {
        result = -1;
    } else {
        const uint64_t first = (offset - g_rangeStart) / g_blockSize;
        const uint64_t last = (offset + size - 1 - g_rangeStart) / g_blockSize;
        const uint64_t spanStart = g_rangeStart + first * g_blockSize;
        uint64_t spanEnd = g_rangeStart + (last + 1) * g_blockSize;
        if (spanEnd > g_rangeEnd) spanEnd = g_rangeEnd;
        if (!ReadSpan(spanStart, (size_t)(spanEnd - spanStart))) {
            errno = EIO;
            result = -1;
        }
        /* Runs of changed blocks: their old bytes saved, then their new bytes written. */
        uint64_t runStart = UINT64_MAX;
        for (uint64_t b = first; result >= 0 && b <= last + 1; ++b) {
            int changed = 0;
            if (b <= last) {
                uint64_t from = g_rangeStart + b * g_blockSize, to = from + g_blockSize;
                if (from < offset) from = offset;
                if (to > offset + size) to = offset + size;
                changed = memcmp(g_span + (from - spanStart), bytes + (from - offset), (size_t)(to - from)) != 0;
            }
            if (changed && runStart == UINT64_MAX) runStart = b;
            if (changed || runStart == UINT64_MAX) continue;
            uint64_t from = g_rangeStart + runStart * g_blockSize, to = g_rangeStart + b * g_blockSize;
            if (from < offset) from = offset;
            if (to > offset + size) to = offset + size;
            if (!SaveBlocks(runStart, b - 1, g_span + (runStart - first) * g_blockSize, runStart) ||
                !WriteAllAt(fd, bytes + (from - offset), to - from, from))
                result = -1;
            g_unsynced += to - from;
            runStart = UINT64_MAX;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

/* The image's file position of a descriptor (in image terms, windowed or not). */
static uint64_t Position(int fd) {
    off_t (*realLseek)(int, off_t, int) = REAL(lseek);
    off_t at = realLseek(fd, 0, SEEK_CUR);
    return at < 0 ? UINT64_MAX : (uint64_t)at;
}

static uint64_t Total(const struct iovec* iov, int count) {
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    return total;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (!IsTargetFd(fd)) return REAL(write)(fd, buffer, count);
    const uint64_t at = Position(fd);
    const ssize_t written = GuardedWrite(fd, at, buffer, count);
    if (written < 0 || REAL(lseek)(fd, (off_t)(at + (uint64_t)written), SEEK_SET) < 0) return -1;
    return written;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    if (!IsTargetFd(fd)) return REAL(pwrite64)(fd, buffer, count, offset);
    return GuardedWrite(fd, WindowToImage(fd, (uint64_t)offset), buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) { return pwrite64(fd, buffer, count, offset); }

ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (IsTargetFd(fd) && Guard(Position(fd), Total(iov, count)) != 0) return -1;
    return REAL(writev)(fd, iov, count);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    if (!IsTargetFd(fd)) return REAL(pwritev64)(fd, iov, count, offset);
    const uint64_t at = WindowToImage(fd, (uint64_t)offset);
    if (Guard(at, Total(iov, count)) != 0) return -1;
    return REAL(pwritev64)(fd, iov, count, (off64_t)at);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) { return pwritev64(fd, iov, count, offset); }

ssize_t pwritev64v2(int fd, const struct iovec* iov, int count, off64_t offset, int flags) {
    if (!IsTargetFd(fd)) return REAL(pwritev64v2)(fd, iov, count, offset, flags);
    const uint64_t at = offset < 0 ? Position(fd) : WindowToImage(fd, (uint64_t)offset);
    if (Guard(at, Total(iov, count)) != 0) return -1;
    return REAL(pwritev64v2)(fd, iov, count, offset < 0 ? offset : (off64_t)at, flags);
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    return pwritev64v2(fd, iov, count, offset, flags);
}

int ftruncate(int fd, off_t length) {
    if (IsTargetFd(fd)) return 0;
    return REAL(ftruncate)(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (IsTargetFd(fd)) return 0;
    return REAL(ftruncate64)(fd, length);
}

int truncate(const char* path, off_t length) {
    if (IsTargetPath(AT_FDCWD, path)) return 0;
    return REAL(truncate)(path, length);
}

int truncate64(const char* path, off64_t length) {
    if (IsTargetPath(AT_FDCWD, path)) return 0;
    return REAL(truncate64)(path, length);
}

/* Holes punched or zeroed inside the range are saved like writes; anything that would move
 * the file's contents or grow it is refused. */
static int GuardAllocate(int fd, int mode, off64_t offset, off64_t length) {
    if (!IsTargetFd(fd)) return 0;
    if (mode & (FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_INSERT_RANGE)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const uint64_t at = WindowToImage(fd, (uint64_t)offset);
    if (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) return Guard(at, (uint64_t)length);
    if (at < g_rangeStart || at + (uint64_t)length > g_rangeEnd) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return 0;
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    if (GuardAllocate(fd, mode, offset, length) != 0) return -1;
    return REAL(fallocate64)(fd, mode, (off64_t)WindowToImage(fd, (uint64_t)offset), length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) { return fallocate64(fd, mode, offset, length); }

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    if (GuardAllocate(fd, 0, offset, length) != 0) return errno;
    return REAL(posix_fallocate64)(fd, (off64_t)WindowToImage(fd, (uint64_t)offset), length);
}

int posix_fallocate(int fd, off_t offset, off_t length) { return posix_fallocate64(fd, offset, length); }

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned flags) {
    if (IsTargetFd(out) || IsWindowed(in)) { /* callers fall back to plain reads and writes */
        errno = EXDEV;
        return -1;
    }
    return REAL(copy_file_range)(in, inOffset, out, outOffset, length, flags);
}

/* Writable shared mappings of the image would write past the guard; a windowed descriptor is
 * not mapped at all. */
static int MayMap(int protection, int flags, int fd) {
    if (IsWindowed(fd) || ((protection & PROT_WRITE) && (flags & MAP_SHARED) && IsTargetFd(fd))) {
        errno = ENODEV;
        return 0;
    }
    return 1;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (!MayMap(protection, flags, fd)) return MAP_FAILED;
    return REAL(mmap)(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    if (!MayMap(protection, flags, fd)) return MAP_FAILED;
    return REAL(mmap64)(address, length, protection, flags, fd, offset);
}

static int Untruncated(int dir, const char* path, int flags) {
    return (flags & O_TRUNC) && IsTargetPath(dir, path) ? flags & ~O_TRUNC : flags;
}

static mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

/* A descriptor just opened: seen through the window when it is the image's. */
static int Opened(int fd) {
    if (fd >= 0) {
        WindowForget(fd);
        if (WindowEnabled() && IsTargetFd(fd)) WindowOpened(fd);
    }
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Opened(REAL(open)(path, Untruncated(AT_FDCWD, path, flags), mode));
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Opened(REAL(open64)(path, Untruncated(AT_FDCWD, path, flags), mode));
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Opened(REAL(openat)(dir, path, Untruncated(dir, path, flags), mode));
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Opened(REAL(openat64)(dir, path, Untruncated(dir, path, flags), mode));
}

int __open_2(const char* path, int flags) { return Opened(REAL(open)(path, Untruncated(AT_FDCWD, path, flags))); }
int __open64_2(const char* path, int flags) { return Opened(REAL(open64)(path, Untruncated(AT_FDCWD, path, flags))); }

static int WritingMode(const char* mode) { return mode && (strchr(mode, 'w') != NULL); }

FILE* fopen(const char* path, const char* mode) {
    if (WritingMode(mode) && IsTargetPath(AT_FDCWD, path)) {
        errno = EACCES;
        return NULL;
    }
    return REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (WritingMode(mode) && IsTargetPath(AT_FDCWD, path)) {
        errno = EACCES;
        return NULL;
    }
    return REAL(fopen64)(path, mode);
}

/* Whether a flush of the image the tool asks for goes through (the journal flushed first). */
static int FlushThrough(void) {
    pthread_mutex_lock(&g_lock);
    const int due = g_unsynced >= kSyncBytes;
    if (due) g_unsynced = 0;
    pthread_mutex_unlock(&g_lock);
    if (due) JournalFlush();
    return due;
}

int fsync(int fd) {
    if (IsTargetFd(fd) && !FlushThrough()) return 0;
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    if (IsTargetFd(fd) && !FlushThrough()) return 0;
    return REAL(fdatasync)(fd);
}

int close(int fd) {
    if (IsTargetFd(fd)) JournalFlush();
    WindowForget(fd);
    return REAL(close)(fd);
}
