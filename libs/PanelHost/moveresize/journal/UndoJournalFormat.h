/* The undo journal of a file-system resize: the old contents of every block of a partition's
 * range that a resizer overwrites, saved before the overwrite, so that an interrupted resize
 * can be rolled back at the next start. Written by the guard library preloaded into the
 * resize tools (C); read back by CUndoJournal (C++).
 *
 * All numbers little-endian.
 *   header (64 bytes): "DWUNDOJ1", u64 range offset, u64 range length (bytes of the image the
 *     resizer may write), u32 block size, u32 flags, u64 device and u64 inode of the image where
 *     the journal was made, u64 the image's size, u32 the disk's stamp, u32 CRC-32 of the 60
 *     bytes before it. With DW_UNDO_FLAG_CONTENT the journal belongs to the disk whose size and
 *     stamp (a CRC-32 of the size and of at most 1 MiB of the disk before the range and 1 MiB at
 *     its end, bytes no guarded tool writes) match, wherever its image lies; without it (older
 *     journals: flags, size and stamp 0) to the image of that device and inode;
 *   records, appended: u32 magic, u32 length (the bytes of the image the record puts back),
 *     u64 image offset, u32 CRC-32 of (offset, length, the bytes put back), u32 stored (the
 *     bytes that follow the record's header), then what is stored. By the magic:
 *       DW_UNDO_RECORD_MAGIC  the old bytes as they were; stored is 0 and length bytes follow;
 *       DW_UNDO_ZERO_MAGIC    the old bytes were all zero; nothing follows (stored 0);
 *       DW_UNDO_DEFLATE_MAGIC a zlib stream of stored bytes that inflates to the length bytes;
 *       DW_UNDO_DELTA_MAGIC   a zlib stream of stored bytes that inflates to the differences of
 *                             the old bytes' 32-bit words, each less the word before it (the
 *                             first as it is), length a multiple of 4: tables of cluster numbers
 *                             (allocation chains) shrink to almost nothing this way.
 * A record is complete before the write it protects starts; a torn last record belongs to a
 * write that never happened and is ignored. Each block is saved once, the first time it is
 * overwritten, so the records may be put back in any order. */
#ifndef DW_UNDO_JOURNAL_FORMAT_H
#define DW_UNDO_JOURNAL_FORMAT_H

#define DW_UNDO_MAGIC "DWUNDOJ1"
#define DW_UNDO_HEADER_SIZE 64
#define DW_UNDO_FLAG_CONTENT 1u /* the journal knows its disk by size and stamp */
#define DW_UNDO_RECORD_HEADER_SIZE 24
#define DW_UNDO_RECORD_MAGIC 0x4B4C4244u  /* "DBLK" */
#define DW_UNDO_ZERO_MAGIC 0x5A4C4244u    /* "DBLZ" */
#define DW_UNDO_DEFLATE_MAGIC 0x444C4244u /* "DBLD" */
#define DW_UNDO_DELTA_MAGIC 0x454C4244u   /* "DBLE" */
/* The guard puts at most this much into one record (and one block more when a block straddles
 * it); a reader takes no record longer than twice this. */
#define DW_UNDO_RECORD_MAX (1u << 20)

/* The environment the guard library reads in the resize tool's process. */
#define DW_GUARD_ENV_TARGET "DW_GUARD_TARGET"   /* the image the tool works on */
#define DW_GUARD_ENV_RANGE "DW_GUARD_RANGE"     /* "offset:length": the only bytes it may write */
#define DW_GUARD_ENV_JOURNAL "DW_GUARD_JOURNAL" /* the undo journal, its header already written */
#define DW_GUARD_ENV_FRESH "DW_GUARD_FRESH"     /* "offset:length" whose old bytes need no saving */
/* "1": the tool sees the range alone, as if it were the whole file (for tools without an
 * offset form): its reads, writes, seeks and size questions on the image are moved by the
 * range's offset and end at the range's end. */
#define DW_GUARD_ENV_WINDOW "DW_GUARD_WINDOW"

#endif
