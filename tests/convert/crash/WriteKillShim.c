/* Preloaded into a conversion run to end it at one chosen write: every write to a file
 * below DW_KILL_DIR (write, pwrite, writev, and the renames and unlinks that publish or
 * remove files there) is counted; the one numbered DW_KILL_AT is not carried out, or with
 * DW_KILL_TORN=1 only its first half (in whole 512-byte sectors) is, and the process is
 * killed with SIGKILL. With DW_KILL_FAIL=1 that write fails instead (EIO, nothing written) and
 * the process goes on. With DW_KILL_PARENT=1 the process that started this one is killed first
 * (a tool's program, which the tool's end would otherwise leave running to clean up after it).
 * DW_KILL_COUNT_FILE receives the number of counted writes at exit, and on a second line the
 * numbers of the writes that a torn stop cuts in a part of their own (at least two whole sectors
 * long): at any other event a torn stop is the whole one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char g_dir[PATH_MAX];
static size_t g_dirLength;
static long g_killAt;
static int g_torn;
static int g_fail;
static int g_parent;
static long g_count;
static long* g_tearable;
static size_t g_tearableCount, g_tearableRoom;

__attribute__((constructor)) static void Init(void) {
    const char* dir = getenv("DW_KILL_DIR");
    const char* at = getenv("DW_KILL_AT");
    const char* torn = getenv("DW_KILL_TORN");
    if (dir && realpath(dir, g_dir)) g_dirLength = strlen(g_dir);
    g_killAt = at ? atol(at) : 0;
    g_torn = torn && torn[0] == '1';
    const char* fail = getenv("DW_KILL_FAIL");
    g_fail = fail && fail[0] == '1';
    const char* parent = getenv("DW_KILL_PARENT");
    g_parent = parent && parent[0] == '1';
}

__attribute__((destructor)) static void Report(void) {
    const char* file = getenv("DW_KILL_COUNT_FILE");
    if (!file) return;
    FILE* out = fopen(file, "w");
    if (!out) return;
    fprintf(out, "%ld\n", g_count);
    for (size_t i = 0; i < g_tearableCount; ++i) fprintf(out, "%s%ld", i ? " " : "", g_tearable[i]);
    fprintf(out, "\n");
    fclose(out);
}

static int Below(const char* path) {
    return g_dirLength && path && strncmp(path, g_dir, g_dirLength) == 0 &&
           (path[g_dirLength] == '/' || path[g_dirLength] == 0);
}

static int FdBelow(int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    return Below(path);
}

static int PathBelow(int dirfd, const char* path) {
    if (!path) return 0;
    if (path[0] == '/') return Below(path);
    char cwd[PATH_MAX], full[PATH_MAX * 2];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(cwd, sizeof cwd)) return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, cwd, sizeof cwd - 1);
        if (n <= 0) return 0;
        cwd[n] = 0;
    }
    snprintf(full, sizeof full, "%s/%s", cwd, path);
    return Below(full);
}

/* True when this counted event is the one to stop at. */
static int Counted(void) { return ++g_count == g_killAt; }

/* The chosen event fails instead of ending the process. */
#define FAIL_INSTEAD() \
    if (g_fail) {      \
        errno = EIO;   \
        return -1;     \
    }

static void Die(void) {
    if (g_parent) kill(getppid(), SIGKILL);
    kill(getpid(), SIGKILL);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static size_t TornPart(size_t count) { return (count / 2) & ~(size_t)511; }

/* Notes the write just counted as one a torn stop cuts in part. */
static void NoteTearable(size_t count) {
    if (!TornPart(count)) return;
    if (g_tearableCount == g_tearableRoom) {
        const size_t room = g_tearableRoom ? 2 * g_tearableRoom : 256;
        long* grown = realloc(g_tearable, room * sizeof *grown);
        if (!grown) return;
        g_tearable = grown;
        g_tearableRoom = room;
    }
    g_tearable[g_tearableCount++] = g_count;
}

/* A write below the folder: counted, noted when tearable, and stopped when it is the chosen one. */
static int CountedWrite(int fd, size_t count) {
    if (!FdBelow(fd)) return 0;
    const int chosen = Counted();
    NoteTearable(count);
    return chosen;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (CountedWrite(fd, count)) {
        FAIL_INSTEAD()
        if (g_torn && TornPart(count)) REAL(write)(fd, buffer, TornPart(count));
        Die();
    }
    return REAL(write)(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (CountedWrite(fd, count)) {
        FAIL_INSTEAD()
        if (g_torn && TornPart(count)) REAL(pwrite)(fd, buffer, TornPart(count), offset);
        Die();
    }
    return REAL(pwrite)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    if (CountedWrite(fd, count)) {
        FAIL_INSTEAD()
        if (g_torn && TornPart(count)) REAL(pwrite64)(fd, buffer, TornPart(count), offset);
        Die();
    }
    return REAL(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (FdBelow(fd) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    if (FdBelow(fd) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(pwritev)(fd, iov, count, offset);
}

int rename(const char* from, const char* to) {
    if ((PathBelow(AT_FDCWD, from) || PathBelow(AT_FDCWD, to)) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if ((PathBelow(fromDir, from) || PathBelow(toDir, to)) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if ((PathBelow(fromDir, from) || PathBelow(toDir, to)) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    if (PathBelow(AT_FDCWD, path) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (PathBelow(dir, path) && Counted()) {
        FAIL_INSTEAD()
        Die();
    }
    return REAL(unlinkat)(dir, path, flags);
}
