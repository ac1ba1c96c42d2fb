/* The resize guard's undo journal writer (UndoJournalFormat.h): turns the old bytes of what a
 * tool is about to overwrite into records and appends them. Most of what a resizer overwrites
 * is a file system's tables (allocation tables, bitmaps) and empty room: runs of zero blocks
 * are kept as their length alone, and blocks with many zero bytes (table entries) are deflated,
 * as the differences of their 32-bit words when that gives more zero bytes (chains of cluster
 * numbers), so the journal stays a fraction of what the tool writes. File data is kept as it
 * is. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "GuardInternal.h"
#include "UndoJournalFormat.h"

enum { kZero, kDense, kPlain, kDelta };

/* At most this much goes into one record, so its buffers stay small. */
static const uint64_t kRecordMax = DW_UNDO_RECORD_MAX;

static int g_journal = -1;
static uint32_t g_block = 4096;
static int g_unflushed; /* records appended since the last flush */

static void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static uint32_t Load32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t Zeros(const unsigned char* data, uint64_t size) {
    uint64_t zeros = 0;
    for (uint64_t i = 0; i < size; ++i) zeros += data[i] == 0;
    return zeros;
}

uint32_t JournalOpen(const char* path) {
    int (*realOpen)(const char*, int, ...) = REAL(open);
    ssize_t (*realPread)(int, void*, size_t, off_t) = REAL(pread);
    int reader = realOpen(path, O_RDONLY | O_CLOEXEC);
    unsigned char header[DW_UNDO_HEADER_SIZE];
    const int whole = reader >= 0 && realPread(reader, header, sizeof header, 0) == (ssize_t)sizeof header &&
                      memcmp(header, DW_UNDO_MAGIC, 8) == 0;
    if (reader >= 0) REAL(close)(reader);
    if (!whole) return 0;
    uint32_t block = 0;
    for (int i = 0; i < 4; ++i) block |= (uint32_t)header[24 + i] << (8 * i);
    if (block < 512 || (block & (block - 1)) != 0) return 0;
    g_journal = realOpen(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (g_journal < 0) return 0;
    g_block = block;
    return block;
}

int JournalFd(void) { return g_journal; }

void JournalFlush(void) {
    if (g_journal >= 0 && g_unflushed && REAL(fdatasync)(g_journal) == 0) g_unflushed = 0;
}

static int Kind(const unsigned char* data, uint64_t size) {
    const uint64_t zeros = Zeros(data, size);
    if (zeros == size) return kZero;
    return zeros >= size / 8 ? kDense : kPlain;
}

static int WriteAll(const unsigned char* data, size_t size) {
    ssize_t (*realWrite)(int, const void*, size_t) = REAL(write);
    while (size) {
        ssize_t n = realWrite(g_journal, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static uint32_t RecordCrc(uint64_t offset, uint32_t length, const unsigned char* old) {
    unsigned char fields[12];
    Put64(fields, offset);
    Put32(fields + 8, length);
    uLong crc = crc32(0L, fields, 12);
    if (old) return (uint32_t)crc32(crc, old, length);
    static const unsigned char zeros[4096];
    for (uint32_t done = 0; done < length;) {
        const uint32_t take = length - done < sizeof zeros ? length - done : (uint32_t)sizeof zeros;
        crc = crc32(crc, zeros, take);
        done += take;
    }
    return (uint32_t)crc;
}

/* The record being written (grown as needed) and the one deflate stream, kept for the whole
 * run: setting up a stream for every record costs more than the records it saves. */
static unsigned char* g_record;
static size_t g_recordSize;
static z_stream g_deflate;
static int g_deflateReady;

static unsigned char* RecordBuffer(size_t size) {
    if (size > g_recordSize) {
        unsigned char* bigger = realloc(g_record, size);
        if (!bigger) return NULL;
        g_record = bigger;
        g_recordSize = size;
    }
    return g_record;
}

/* The differences of the old bytes' 32-bit words (UndoJournalFormat.h) in g_delta; whether they
 * hold more zero bytes than the old bytes do. */
static unsigned char* g_delta;
static size_t g_deltaSize;

static int DeltaHelps(const unsigned char* old, uint32_t length) {
    if (length % 4) return 0;
    if (length > g_deltaSize) {
        unsigned char* bigger = realloc(g_delta, length);
        if (!bigger) return 0;
        g_delta = bigger;
        g_deltaSize = length;
    }
    uint32_t previous = 0;
    for (uint32_t i = 0; i < length; i += 4) {
        const uint32_t word = Load32(old + i);
        Put32(g_delta + i, word - previous);
        previous = word;
    }
    return Zeros(g_delta, length) > Zeros(old, length);
}

/* Deflates length bytes into out (room for compressBound(length)); the stored size, or 0. */
static uLong Deflate(const unsigned char* old, uint32_t length, unsigned char* out) {
    if (!g_deflateReady) {
        if (deflateInit2(&g_deflate, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
        g_deflateReady = 1;
    } else if (deflateReset(&g_deflate) != Z_OK) {
        return 0;
    }
    g_deflate.next_in = (Bytef*)old;
    g_deflate.avail_in = length;
    g_deflate.next_out = out;
    g_deflate.avail_out = (uInt)compressBound(length);
    return deflate(&g_deflate, Z_FINISH) == Z_STREAM_END ? g_deflate.total_out : 0;
}

/* One record of the old bytes [offset, offset + length) of one kind. */
static int WriteRecord(int kind, uint64_t offset, const unsigned char* old, uint32_t length) {
    unsigned char* record = RecordBuffer(DW_UNDO_RECORD_HEADER_SIZE + compressBound(length));
    if (!record) return 0;
    uLong stored = 0;
    if (kind == kDense) {
        if (DeltaHelps(old, length)) kind = kDelta;
        stored = Deflate(kind == kDelta ? g_delta : old, length, record + DW_UNDO_RECORD_HEADER_SIZE);
        if (stored == 0 || stored >= length - length / 8) kind = kPlain;
    }
    if (kind == kPlain) {
        memcpy(record + DW_UNDO_RECORD_HEADER_SIZE, old, length);
        stored = length;
    }
    static const uint32_t magic[] = {DW_UNDO_ZERO_MAGIC, DW_UNDO_DEFLATE_MAGIC, DW_UNDO_RECORD_MAGIC,
                                     DW_UNDO_DELTA_MAGIC};
    Put32(record, magic[kind]);
    Put32(record + 4, length);
    Put64(record + 8, offset);
    Put32(record + 16, RecordCrc(offset, length, kind == kZero ? NULL : old));
    Put32(record + 20, kind == kDense || kind == kDelta ? (uint32_t)stored : 0);
    return WriteAll(record, DW_UNDO_RECORD_HEADER_SIZE + (kind == kZero ? 0 : (size_t)stored));
}

int JournalSave(uint64_t offset, const unsigned char* old, uint64_t length) {
    if (g_journal < 0) return 0;
    uint64_t at = 0;
    while (at < length) {
        uint64_t size = length - at < g_block ? length - at : g_block;
        const int kind = Kind(old + at, size);
        uint64_t end = at + size;
        while (end < length && end - at < kRecordMax) {
            const uint64_t next = length - end < g_block ? length - end : g_block;
            if (Kind(old + end, next) != kind) break;
            end += next;
        }
        g_unflushed = 1;
        if (!WriteRecord(kind, offset + at, old + at, (uint32_t)(end - at))) return 0;
        at = end;
    }
    return 1;
}
