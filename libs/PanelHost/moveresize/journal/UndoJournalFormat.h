/* The undo journal of a file-system resize: the old contents of every block of a partition's
 * range that a resizer overwrites, saved before the overwrite, so that an interrupted resize
 * can be rolled back at the next start. Written by the guard library preloaded into the
 * resize tools (C) and by the NTFS write-back; read back by UndoJournal (C++).
 *
 * All numbers little-endian.
 *   header (64 bytes): "DWUNDOJ1", u64 range offset, u64 range length (bytes of the image the
 *     resizer may write), u32 block size, u32 0, u64 device and u64 inode of the image, 12
 *     bytes 0, u32 CRC-32 of the 60 bytes before it;
 *   records, appended: u32 kUndoRecordMagic, u32 data length (whole blocks), u64 image offset,
 *     u32 CRC-32 of (offset, length, data), u32 0, then the data.
 * A record is complete before the write it protects starts; a torn last record belongs to a
 * write that never happened and is ignored. Each block is saved once, the first time it is
 * overwritten, so the records may be put back in any order. */
#ifndef DW_UNDO_JOURNAL_FORMAT_H
#define DW_UNDO_JOURNAL_FORMAT_H

#define DW_UNDO_MAGIC "DWUNDOJ1"
#define DW_UNDO_HEADER_SIZE 64
#define DW_UNDO_RECORD_HEADER_SIZE 24
#define DW_UNDO_RECORD_MAGIC 0x4B4C4244u /* "DBLK" */

/* The environment the guard library reads in the resize tool's process. */
#define DW_GUARD_ENV_TARGET "DW_GUARD_TARGET"   /* the image the tool works on */
#define DW_GUARD_ENV_RANGE "DW_GUARD_RANGE"     /* "offset:length": the only bytes it may write */
#define DW_GUARD_ENV_JOURNAL "DW_GUARD_JOURNAL" /* the undo journal, its header already written */
#define DW_GUARD_ENV_FRESH "DW_GUARD_FRESH"     /* "offset:length" whose old bytes need no saving */

#endif
