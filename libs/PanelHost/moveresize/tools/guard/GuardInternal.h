/* What the parts of the resize guard share: the next definition of a call, the undo journal's
 * writer (GuardJournal.c) and the window onto the partition (GuardWindow.c). Internal to the
 * guard library. */
#ifndef DW_GUARD_INTERNAL_H
#define DW_GUARD_INTERNAL_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdint.h>
#include <sys/types.h>

/* The next definition of a call (libc's), looked up once. */
#define REAL(name)                                                      \
    ({                                                                  \
        static __typeof__(&name) next_;                                 \
        if (!next_) next_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
        next_;                                                          \
    })

/* Writes a line to standard error, prefixed with the guard's name. */
void GuardComplain(const char* what);

/* ---- the undo journal ---- */

/* Opens the journal at path for appending and reads the block size from its header; 0 when it
 * cannot be used. */
uint32_t JournalOpen(const char* path);
int JournalFd(void);
/* Appends the old bytes of [offset, offset + length) as records; 1 when they are all written.
 * Blocks of zeros are kept as their length alone, blocks that look like tables (many zero
 * bytes) are deflated when that makes them smaller, the rest go as they are. */
int JournalSave(uint64_t offset, const unsigned char* old, uint64_t length);
void JournalFlush(void);

/* ---- the window ---- */

/* With enabled, descriptors the tool opens on the image see [base, base + size) alone. */
void WindowInit(int enabled, uint64_t base, uint64_t size);
int WindowEnabled(void);
/* A descriptor the tool opened on the image (after the open: it starts at the window's first
 * byte), a copy of one that sees through the window, or one it closes. */
void WindowOpened(int fd);
void WindowAdopt(int fd);
void WindowForget(int fd);
int IsWindowed(int fd);
/* The image offset of a position the tool gives for a windowed descriptor. */
uint64_t WindowToImage(int fd, uint64_t position);

#endif
