/* The guard preloaded into a resize tool that works on a partition inside a whole disk image
 * (resize2fs on "image?offset=N", the FAT resize helper on the image): it keeps the tool
 * inside the partition and makes its writes undoable.
 *   - A write to the image outside the partition's range fails with EIO; nothing reaches the
 *     bytes of another partition or of the table.
 *   - Before a block of the range is first overwritten, its old contents are appended to the
 *     undo journal (UndoJournalFormat.h); the write waits until the record is complete, so
 *     a kill at any write leaves a journal that puts the old bytes back. Blocks inside the
 *     fresh range (room the file system did not use before) are not saved.
 *   - The image is never truncated or shortened: resize2fs cuts a regular file to the size of
 *     the file system it made, which for a disk image would drop every partition after it.
 *     Truncation, opening with O_TRUNC, writable shared mappings and moves of the file's
 *     contents (fallocate collapse/insert) are refused or turned into nothing.
 *   - The journal is flushed whenever the tool flushes or closes the image.
 * Without DW_GUARD_TARGET the library does nothing. When the journal cannot be written, every
 * write to the image fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "UndoJournalFormat.h"

/* The next definition of a call (libc's), looked up once. */
#define REAL(name)                                                      \
    ({                                                                  \
        static __typeof__(&name) next_;                                 \
        if (!next_) next_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
        next_;                                                          \
    })

/* Guard holds this across the range check, the journal append and the marking of blocks. Without
   it two threads could both find a block unsaved, and the later one might record bytes the first
   had already changed. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_active;
/* Device and inode number together identify the image, so a second path, a symbolic link or a
   duplicated descriptor is recognised as the same file. */
static dev_t g_device;
static ino_t g_inode;
/* Byte offsets in the image, end exclusive. The fresh range has the same form, and equal ends mean
   it is empty. */
static uint64_t g_rangeStart, g_rangeEnd;
static uint64_t g_freshStart, g_freshEnd;
/* Kept unless the journal's header names a usable size; always a power of two. */
static uint32_t g_blockSize = 4096;
/* A bit is set only once the block's record is in the journal, and is never cleared. */
static unsigned char* g_saved; /* one bit per block of the range */
static int g_journal = -1;
/* The guard's own read-only descriptor on the image: old bytes can be fetched even when the tool
   opened it for writing only. */
static int g_reader = -1;
/* Once set it stays set for the life of the process. */
static int g_broken; /* the journal failed: refuse every further write */

static uint32_t g_crcTable[256];

/* Table for the reflected CRC-32 with polynomial 0xEDB88320, the one zlib's crc32 computes. Entry
   n is byte n after eight shift steps: 128 becomes 1 after seven shifts, and the eighth yields
   0xEDB88320. */
static void MakeCrcTable(void) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crcTable[n] = c;
    }
}

/* The complement on entry undoes the one on return, so calls can be chained: feeding the result
   for one piece into the call for the next gives the checksum of both joined. SaveRun depends on
   this. The first call passes 0. */
static uint32_t Crc(uint32_t crc, const void* data, size_t size) {
    const unsigned char* p = data;
    crc = ~crc;
    while (size--) crc = g_crcTable[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* Least significant byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12. */
static void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* Reads "start:length" in decimal and gives back start and exclusive end: "1048576:4096" becomes
   1048576 and 1052672. A missing text, a missing colon or a zero length returns 0, but with a zero
   length the outputs have already been written. */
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

/* Calls libc's write directly because Guard complains while holding g_lock: the hooked write could
   enter Guard again if standard error were the image, and the lock is not recursive. It may change
   errno, so callers set errno afterwards. */
static void Complain(const char* what) {
    static const char prefix[] = "resize guard: ";
    ssize_t (*realWrite)(int, const void*, size_t) = REAL(write);
    realWrite(2, prefix, sizeof prefix - 1);
    realWrite(2, what, strlen(what));
    realWrite(2, "\n", 1);
}

__attribute__((constructor)) static void Init(void) {
    MakeCrcTable();
    const char* target = getenv(DW_GUARD_ENV_TARGET);
    if (!target || !*target) return;
    /* While this is 0 the target checks answer no, and each hook passes its call straight on. */
    g_active = 1;
    struct stat st;
    int (*realOpen)(const char*, int, ...) = REAL(open);
    if (stat(target, &st) != 0 || !ParseRange(getenv(DW_GUARD_ENV_RANGE), &g_rangeStart, &g_rangeEnd)) {
        g_broken = 1;
        Complain("no image or range; every write to the image is refused");
        return;
    }
    g_device = st.st_dev;
    g_inode = st.st_ino;
    /* A missing or unusable fresh range becomes empty, so every block is saved before it is
       overwritten. The reset is needed because ParseRange may have stored values before failing. */
    if (!ParseRange(getenv(DW_GUARD_ENV_FRESH), &g_freshStart, &g_freshEnd)) g_freshStart = g_freshEnd = 0;
    const char* journal = getenv(DW_GUARD_ENV_JOURNAL);
    /* There is no O_CREAT: the journal must already exist with its header. O_APPEND puts each
       record after what is there. */
    g_journal = journal ? realOpen(journal, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    g_reader = realOpen(target, O_RDONLY | O_CLOEXEC);
    unsigned char header[DW_UNDO_HEADER_SIZE];
    int headerRead = 0;
    if (journal) {
        /* g_journal is write-only, so the header is checked through a short-lived second
           descriptor. A file shorter than the header, or with another magic, is rejected. */
        int fd = realOpen(journal, O_RDONLY | O_CLOEXEC);
        ssize_t (*realPread)(int, void*, size_t, off_t) = REAL(pread);
        headerRead = fd >= 0 && realPread(fd, header, sizeof header, 0) == (ssize_t)sizeof header &&
                     memcmp(header, DW_UNDO_MAGIC, 8) == 0;
        if (fd >= 0) REAL(close)(fd);
    }
    /* The image's device and inode are already known here, so its writes are recognised and Guard
       turns them down. */
    if (g_journal < 0 || g_reader < 0 || !headerRead) {
        g_broken = 1;
        Complain("the undo journal cannot be written; every write to the image is refused");
        return;
    }
    uint32_t block = 0;
    /* The block size is little-endian at header bytes 24 to 27: 00 10 00 00 gives 4096. */
    for (int i = 0; i < 4; ++i) block |= (uint32_t)header[24 + i] << (8 * i);
    if (block >= 512 && (block & (block - 1)) == 0) g_blockSize = block;
    /* Rounded up so that a partial block at the end gets its own bit: a range of 10000 bytes with
       4096-byte blocks has 3 blocks. */
    uint64_t blocks = (g_rangeEnd - g_rangeStart + g_blockSize - 1) / g_blockSize;
    g_saved = calloc((size_t)(blocks / 8 + 1), 1);
    if (!g_saved) {
        g_broken = 1;
        Complain("out of memory; every write to the image is refused");
    }
}

static int IsTargetStat(const struct stat* st) {
    return g_active && st->st_dev == g_device && st->st_ino == g_inode &&
           (S_ISREG(st->st_mode) || S_ISBLK(st->st_mode));
}

/* Asks fstat on each call instead of keeping a list of descriptors, which dup and reuse of numbers
   would make stale. The guard's reader is open on the image too and has to be left out by number. */
static int IsTargetFd(int fd) {
    if (!g_active || fd < 0 || fd == g_reader || fd == g_journal) return 0;
    struct stat st;
    return fstat(fd, &st) == 0 && IsTargetStat(&st);
}

/* Symbolic links are followed and relative paths start at dir, as in the real call. A path that
   cannot be examined counts as another file, leaving the real call to report the error. */
static int IsTargetPath(int dir, const char* path) {
    if (!g_active || !path) return 0;
    struct stat st;
    return fstatat(dir, path, &st, 0) == 0 && IsTargetStat(&st);
}

/* Block 10 is bit 2 of byte 1. The block number counts from the start of the range and must lie
   inside it; Guard checks that first. */
static int Saved(uint64_t block) { return g_saved[block / 8] & (1u << (block % 8)); }
static void MarkSaved(uint64_t block) { g_saved[block / 8] |= (unsigned char)(1u << (block % 8)); }

/* Continues after short writes and interruptions; a write of 0 bytes counts as failure, which also
   prevents an endless loop. A failure can leave part of a record at the journal's end, so the
   caller must append nothing more, which g_broken ensures. */
static int WriteAllJournal(const void* data, size_t size) {
    ssize_t (*realWrite)(int, const void*, size_t) = REAL(write);
    const unsigned char* p = data;
    while (size) {
        ssize_t n = realWrite(g_journal, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

/* Saves the blocks [first, last] (relative to the range) as one record. */
static int SaveRun(uint64_t first, uint64_t last) {
    ssize_t (*realPread)(int, void*, size_t, off_t) = REAL(pread);
    /* Records carry image offsets, not range offsets: with the range at 1048576 and 4096-byte
       blocks, blocks 2 to 3 give offset 1056768 and length 8192. */
    const uint64_t offset = g_rangeStart + first * g_blockSize;
    uint64_t length = (last - first + 1) * g_blockSize;
    /* The last block may reach past the partition; cutting it here keeps the next partition's
       bytes out of the record. In a range of 10000 bytes, block 2 has only 1808 bytes. */
    if (offset + length > g_rangeEnd) length = g_rangeEnd - offset;
    unsigned char* record = malloc(DW_UNDO_RECORD_HEADER_SIZE + length);
    if (!record) return 0;
    unsigned char* data = record + DW_UNDO_RECORD_HEADER_SIZE;
    size_t got = 0;
    while (got < length) {
        ssize_t n = realPread(g_reader, data + got, length - got, (off_t)(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) { /* past the end of the image: nothing there to keep */
            memset(data + got, 0, length - got);
            got = length;
            break;
        }
        got += (size_t)n;
    }
    /* After a read error got is short: no record is appended, and Guard refuses the write. */
    int ok = got == length;
    if (ok) {
        Put32(record, DW_UNDO_RECORD_MAGIC);
        Put32(record + 4, (uint32_t)length);
        Put64(record + 8, offset);
        /* The checksum takes the offset, then the length, then the data, although the length comes
           first in the header. RecordCrc in GuardJournal.c uses the same order, and whatever
           checks a record must too. */
        uint32_t crc = Crc(0, record + 8, 8);
        crc = Crc(crc, record + 4, 4);
        crc = Crc(crc, data, length);
        Put32(record + 16, crc);
        /* GuardJournal.c keeps the deflated size in this field; it is 0 for bytes stored as they
           are. */
        Put32(record + 20, 0);
        ok = WriteAllJournal(record, DW_UNDO_RECORD_HEADER_SIZE + length);
    }
    free(record);
    return ok;
}

/* Lets a write of [offset, offset + size) to the image go ahead: 0 when it may, else -1 with
 * errno set. */
static int Guard(uint64_t offset, uint64_t size) {
    /* An empty write changes nothing, and the computation of lastBlock below would underflow for
       size 0 at the start of the range. */
    if (size == 0) return 0;
    pthread_mutex_lock(&g_lock);
    int result = 0;
    if (g_broken) {
        errno = EIO;
        result = -1;
    } else if (offset < g_rangeStart || offset + size > g_rangeEnd || offset + size < offset) {
        /* The write is refused whole even if only part of it lies outside. A sum that wraps around
           also ends here: Position's UINT64_MAX plus 10 is 9, which is less than the offset. */
        Complain("a write outside the partition was refused");
        errno = EIO;
        result = -1;
    } else {
        /* A block touched in part is saved in full. With the range at 1048576, 4096-byte blocks
           and a write of 5000 bytes at 1050000, the first block is 1424 / 4096 = 0 and the last is
           6423 / 4096 = 1. */
        const uint64_t firstBlock = (offset - g_rangeStart) / g_blockSize;
        const uint64_t lastBlock = (offset + size - 1 - g_rangeStart) / g_blockSize;
        /* UINT64_MAX means that no run of unsaved blocks is open. */
        uint64_t runStart = UINT64_MAX;
        /* Goes one step past the last block, where needs stays 0, so a run reaching the end is
           closed by the same code. If block 2 of 0 to 4 is already saved, the records cover 0 to 1
           and 3 to 4. */
        for (uint64_t b = firstBlock; b <= lastBlock + 1; ++b) {
            int needs = 0;
            if (b <= lastBlock && !Saved(b)) {
                const uint64_t at = g_rangeStart + b * g_blockSize;
                /* Only a block wholly inside the fresh range is skipped. With the range at 0 and
                   fresh bytes 10000 to 20000, block 3 (12288 to 16384) is skipped, while blocks 2
                   and 4 also hold older bytes and are saved. */
                needs = !(at >= g_freshStart && at + g_blockSize <= g_freshEnd);
            }
            if (needs && runStart == UINT64_MAX) runStart = b;
            if (!needs && runStart != UINT64_MAX) {
                if (!SaveRun(runStart, b - 1)) {
                    g_broken = 1;
                    Complain("the undo journal cannot be written; every write to the image is refused");
                    errno = EIO;
                    result = -1;
                    break;
                }
                /* Marked only after the record is complete. A marked block is not saved again,
                   since a second record would hold the tool's new bytes in place of the original
                   ones. */
                for (uint64_t s = runStart; s < b; ++s) MarkSaved(s);
                runStart = UINT64_MAX;
            }
        }
    }
    /* The caller's real write follows outside the lock, when the old bytes are already in the
       journal. */
    pthread_mutex_unlock(&g_lock);
    return result;
}

/* The call moves nothing. If there is no position to report, the result is UINT64_MAX, which Guard
   refuses for any size but 0. */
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

/* The hooks call this ahead of the real flush or close, so the saved bytes are sent to disk before
   the tool hears that its own data is there. */
static void FlushJournal(void) {
    if (g_journal >= 0) {
        int (*realFdatasync)(int) = REAL(fdatasync);
        realFdatasync(g_journal);
    }
}

/* The call carries no offset, so the descriptor's current position stands in for it. If the real
   write then comes up short, some blocks were saved early, which does no harm. */
ssize_t write(int fd, const void* buffer, size_t count) {
    if (IsTargetFd(fd) && Guard(Position(fd), count) != 0) return -1;
    return REAL(write)(fd, buffer, count);
}

/* A negative offset turns into a huge unsigned one, which Guard refuses with EIO. */
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (IsTargetFd(fd) && Guard((uint64_t)offset, count) != 0) return -1;
    return REAL(pwrite)(fd, buffer, count, offset);
}

/* libc exports the 64-bit names as separate symbols, and programs built for large files call
   those, so each variant needs its own hook. */
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    if (IsTargetFd(fd) && Guard((uint64_t)offset, count) != 0) return -1;
    return REAL(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (IsTargetFd(fd) && Guard(Position(fd), Total(iov, count)) != 0) return -1;
    return REAL(writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    if (IsTargetFd(fd) && Guard((uint64_t)offset, Total(iov, count)) != 0) return -1;
    return REAL(pwritev)(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    if (IsTargetFd(fd) && Guard((uint64_t)offset, Total(iov, count)) != 0) return -1;
    return REAL(pwritev64)(fd, iov, count, offset);
}

/* An offset of -1 asks for the current file position, so Guard has to be given that position
   instead. */
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    if (IsTargetFd(fd) && Guard(offset < 0 ? Position(fd) : (uint64_t)offset, Total(iov, count)) != 0) return -1;
    return REAL(pwritev2)(fd, iov, count, offset, flags);
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int count, off64_t offset, int flags) {
    if (IsTargetFd(fd) && Guard(offset < 0 ? Position(fd) : (uint64_t)offset, Total(iov, count)) != 0) return -1;
    return REAL(pwritev64v2)(fd, iov, count, offset, flags);
}

/* Reports success and leaves the length alone, whether the call would shorten the file or extend
   it. */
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
    /* Both modes replace bytes with zeros, so Guard must save the old ones and check the bounds; a
       refusal here gives EIO, not EOPNOTSUPP. */
    if (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) return Guard((uint64_t)offset, (uint64_t)length);
    /* Plain allocation keeps existing contents, so nothing goes to the journal and only the bounds
       matter. */
    if ((uint64_t)offset < g_rangeStart || (uint64_t)(offset + length) > g_rangeEnd) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return 0;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (GuardAllocate(fd, mode, offset, length) != 0) return -1;
    return REAL(fallocate)(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    if (GuardAllocate(fd, mode, offset, length) != 0) return -1;
    return REAL(fallocate64)(fd, mode, offset, length);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
    /* posix_fallocate returns the error number itself instead of -1. */
    if (GuardAllocate(fd, 0, offset, length) != 0) return errno;
    return REAL(posix_fallocate)(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    if (GuardAllocate(fd, 0, offset, length) != 0) return errno;
    return REAL(posix_fallocate64)(fd, offset, length);
}

/* Only the destination is checked, since copying out of the image does not change it. */
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned flags) {
    if (IsTargetFd(out)) { /* callers fall back to plain writes, which are guarded */
        errno = EXDEV;
        return -1;
    }
    return REAL(copy_file_range)(in, inOffset, out, outOffset, length, flags);
}

/* Stores through a shared writable mapping reach the file without any write call, so Guard would
   never see them. Read-only and private mappings are let through, because changes made in a
   private one stay in memory. */
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if ((protection & PROT_WRITE) && (flags & MAP_SHARED) && IsTargetFd(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return REAL(mmap)(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    if ((protection & PROT_WRITE) && (flags & MAP_SHARED) && IsTargetFd(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return REAL(mmap64)(address, length, protection, flags, fd, offset);
}

/* Removes O_TRUNC alone, and only for the image; the open itself still goes ahead with the other
   flags. */
static int Untruncated(int dir, const char* path, int flags) {
    return (flags & O_TRUNC) && IsTargetPath(dir, path) ? flags & ~O_TRUNC : flags;
}

/* Callers supply a mode only with flags that can create a file. Otherwise 0 is passed on, which
   the real call ignores. */
static mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return REAL(open)(path, Untruncated(AT_FDCWD, path, flags), mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return REAL(open64)(path, Untruncated(AT_FDCWD, path, flags), mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return REAL(openat)(dir, path, Untruncated(dir, path, flags), mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return REAL(openat64)(dir, path, Untruncated(dir, path, flags), mode);
}

/* glibc's fortified headers can turn an open without a mode into these calls, which would
   otherwise carry O_TRUNC past the hooks above. */
int __open_2(const char* path, int flags) { return REAL(open)(path, Untruncated(AT_FDCWD, path, flags)); }
int __open64_2(const char* path, int flags) { return REAL(open64)(path, Untruncated(AT_FDCWD, path, flags)); }

/* Mode w empties the file as it is opened, and stdio does that open inside libc, where the open
   hooks do not see it; fopen must therefore refuse before calling on. */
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

int fsync(int fd) {
    if (IsTargetFd(fd)) FlushJournal();
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    if (IsTargetFd(fd)) FlushJournal();
    return REAL(fdatasync)(fd);
}

/* The check has to come before the real close, as fstat can no longer identify a closed
   descriptor. */
int close(int fd) {
    if (IsTargetFd(fd)) FlushJournal();
    return REAL(close)(fd);
}
