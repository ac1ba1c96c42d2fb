/* Preloaded into a tool the program starts, to hold it at its first write to one image:
 *   DW_STALL_IMAGE       the image (known by its device and inode)
 *   DW_STALL_SIGNAL_FD   a pipe's write end: "<tool pid> <writer pid>\n" is written there once
 *                        the tool holds (the writer pid is 0 without DW_STALL_FORK)
 *   DW_STALL_RELEASE_FD  a pipe's read end: the held write goes on once a byte (or the end)
 *                        comes from it
 *   DW_STALL_FORK=1      the held write is handed to a process of its own forked there (a
 *                        writer left on the image, with every descriptor of the tool), and the
 *                        tool waits for it and ends with status 3 without writing.
 *   DW_STALL_AT          which write to the image is held (1, the first, when not set).
 *   DW_STALL_READ=1      reads are held instead (a checker that writes nothing).
 * Only that write (or read) of the image is held; every other one passes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static dev_t g_device;
static ino_t g_inode;
static int g_armed;
static int g_signal = -1, g_release = -1, g_fork, g_reads;
static long g_left = 1; /* writes to the image until the held one */

__attribute__((constructor)) static void Init(void) {
    const char* image = getenv("DW_STALL_IMAGE");
    const char* signal = getenv("DW_STALL_SIGNAL_FD");
    const char* release = getenv("DW_STALL_RELEASE_FD");
    const char* fork = getenv("DW_STALL_FORK");
    const char* at = getenv("DW_STALL_AT");
    const char* reads = getenv("DW_STALL_READ");
    struct stat st;
    if (!image || !signal || !release || stat(image, &st) != 0) return;
    g_device = st.st_dev;
    g_inode = st.st_ino;
    g_signal = atoi(signal);
    g_release = atoi(release);
    g_fork = fork && fork[0] == '1';
    g_reads = reads && reads[0] == '1';
    if (at && atol(at) > 0) g_left = atol(at);
    g_armed = 1;
}

/* Whether this write to fd is the one to hold. */
static int IsImage(int fd) {
    struct stat st;
    return g_armed && fstat(fd, &st) == 0 && st.st_dev == g_device && st.st_ino == g_inode && --g_left == 0;
}

static void Say(pid_t tool, pid_t writer) {
    char line[64];
    const int n = snprintf(line, sizeof line, "%d %d\n", (int)tool, (int)writer);
    syscall(SYS_write, g_signal, line, (size_t)n);
}

static void WaitForRelease(void) {
    char byte;
    while (syscall(SYS_read, g_release, &byte, (size_t)1) < 0) {
    }
}

/* Holds the write; answers only when the tool itself is to go on with it. */
static void Hold(int fd, const void* buffer, size_t count, off_t offset) {
    g_armed = 0;
    if (!g_fork) {
        Say(getpid(), 0);
        WaitForRelease();
        return;
    }
    const pid_t writer = fork();
    if (writer == 0) {
        WaitForRelease();
        syscall(SYS_pwrite64, fd, buffer, count, offset);
        _exit(0);
    }
    Say(getpid(), writer);
    waitpid(writer, NULL, 0);
    _exit(3);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t read(int fd, void* buffer, size_t count) {
    if (g_reads && IsImage(fd)) Hold(fd, buffer, count, 0);
    return REAL(read)(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    if (g_reads && IsImage(fd)) Hold(fd, buffer, count, offset);
    return REAL(pread)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (g_reads && IsImage(fd)) Hold(fd, buffer, count, offset);
    return REAL(pread64)(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (!g_reads && IsImage(fd)) Hold(fd, buffer, count, lseek(fd, 0, SEEK_CUR));
    return REAL(write)(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (!g_reads && IsImage(fd)) Hold(fd, buffer, count, offset);
    return REAL(pwrite)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    if (!g_reads && IsImage(fd)) Hold(fd, buffer, count, offset);
    return REAL(pwrite64)(fd, buffer, count, offset);
}
