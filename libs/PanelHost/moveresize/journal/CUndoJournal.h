// CUndoJournal: the undo journal of one file-system resize (UndoJournalFormat.h): made before
// the resizer starts, filled by the resize guard inside the resize tool, put back when the
// resize fails or was interrupted, and removed once the resize is done.
// Decided here:
//  - the journal belongs to one disk, known by what it holds: its size and the bytes around the
//    range that the guarded tools cannot write (the partition tables and the disk's identifiers).
//    An image copied after a kill (another inode) is put back; a journal whose disk does not
//    match the image it is put back on is refused;
//  - putting back writes every complete record, the last written first (so a block saved twice
//    gets its oldest bytes), then flushes the image; a torn last record is skipped (its write
//    never started), and so is one whose stored bytes do not give back what its CRC names.
// Not thread-safe; one object per resize.
#pragma once

#include <cstdint>
#include <string>

#include "MoveResizeExport.h"

namespace panelhost::moveresize {

class MOVERESIZE_EXPORT CUndoJournal {
public:
    // Makes a new journal (the header alone) at path for the byte range of the image open as
    // imageFd, replacing any; false when it cannot be written.
    bool Create(const std::string& path, int imageFd, uint64_t rangeOffset, uint64_t rangeLength,
                uint32_t blockSize = 4096);
    const std::string& Path() const { return m_path; }

    // Puts the old bytes of a journal back onto the image; *records (when given) receives how
    // many records were put back. False when the journal is unreadable, belongs to another
    // image, or a write failed.
    static bool PutBack(const std::string& path, int imageFd, int* records = nullptr);
    // Removes a journal file (and flushes its folder); true when it is gone.
    static bool Remove(const std::string& path);

    // PutBack on a journal already open as fd (size bytes): the reading, without the file's checks.
    // A journal is read as a record beside a disk is (RecordFile.h), one record at a time, every
    // length bounded by the file's size and the longest record the guard writes.
    // write false: only whether the journal reads whole and belongs to the image.
    static bool PutBackFrom(int fd, uint64_t size, const std::string& path, int imageFd, int* records,
                            bool write = true);
    // Whether PutBack would take the journal (nothing is written).
    static bool Readable(const std::string& path, int imageFd);

private:
    std::string m_path;
};

}  // namespace panelhost::moveresize
