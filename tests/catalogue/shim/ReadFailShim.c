/* Preloaded into a test to make chosen sectors of one file unreadable: every pread of the file
 * named by DW_EIO_FILE (its path, as /proc/self/fd shows it) that touches one of the 512-byte
 * sectors listed in DW_EIO_SECTORS (comma-separated numbers) fails with EIO, as a bad sector of a
 * disk does. The variables are read at each call, so a test may set them after it started.
 * Nothing is written, and every other file reads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int IsTarget(int fd) {
    const char* wanted = getenv("DW_EIO_FILE");
    if (!wanted || !*wanted) return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    return strcmp(path, wanted) == 0;
}

/* True when [offset, offset + count) touches a listed sector. */
static int TouchesBadSector(off_t offset, size_t count) {
    const char* list = getenv("DW_EIO_SECTORS");
    if (!list || !count) return 0;
    const long long first = (long long)offset / 512, last = ((long long)offset + (long long)count - 1) / 512;
    for (const char* p = list; *p;) {
        char* end = NULL;
        const long long sector = strtoll(p, &end, 10);
        if (end == p) break;
        if (sector >= first && sector <= last) return 1;
        p = *end == ',' ? end + 1 : end;
    }
    return 0;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    if (IsTarget(fd) && TouchesBadSector(offset, count)) {
        errno = EIO;
        return -1;
    }
    return REAL(pread)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (IsTarget(fd) && TouchesBadSector(offset, count)) {
        errno = EIO;
        return -1;
    }
    return REAL(pread64)(fd, buffer, count, offset);
}
