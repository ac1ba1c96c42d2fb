// Growing and shrinking a file system in place, inside its partition of a disk of the disk
// table: the one entry for every operation that changes a file system's size (move/resize,
// allocate, the layout adjustments, and a copy or merge that grows its target).
//
// Contract:
//  - The file system starts at place.offset and keeps its first byte; only bytes of
//    [place.offset, place.offset + max(place.length, newBytes)) are written. When growing, the
//    partition must already reach newBytes (write the table first); when shrinking, write the
//    table afterwards.
//  - File systems: EXT2/EXT3/EXT4 (resize2fs on the image at the partition's offset), FAT16 and
//    FAT32 (libparted's resizer through the dw-fat-resize helper; 512-byte sectors only), NTFS
//    (ntfsresize on the image through the resize guard's window onto the partition). Anything
//    else is not resizable.
//  - Crash-safe: before a block is first changed its old bytes go to an undo journal beside
//    the disk (ResizeJournalPath). A resize that fails puts them back before it answers, so the
//    file system is as it was; one that was killed is put back at the next start
//    (PutBackInterruptedResize). The journal is removed when the resize succeeded.
//  - The caller holds nothing; the disk's lock (platform::DiskLock) is taken for the run.
//  - Runs the tools as processes with argument lists; blocks the calling thread (never the GUI
//    thread) until they end. Progress goes from 0 to 100 when a callback is given.
// Result: 0, or one of the failure codes of MoveResizeCodes.h.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "MoveResizeExport.h"

namespace panelhost::moveresize {

struct FileSystemPlace {
    int diskNumber = -1;  // in the disk table
    uint64_t offset = 0;  // bytes from the disk's first byte to the file system's
    uint64_t length = 0;  // bytes the file system has now (its partition's length)
    int fileSystem = 0;   // devmodel::FileSystemCode
};

struct ResizeLimits {
    bool resizable = false;
    uint64_t minimumBytes = 0;  // the least the file system can shrink to (its tool's answer)
    uint64_t maximumBytes = 0;  // the most it can grow to; 0 = no limit of its own
    QString reason;             // why it cannot be resized (translated), when it cannot
};

using ResizeProgress = std::function<void(int percent)>;

// Whether this build can resize the file system code at all (no disk access).
MOVERESIZE_EXPORT bool CanResizeFileSystem(int fileSystem, unsigned sectorSize);
// Why it cannot (translated), empty when it can.
MOVERESIZE_EXPORT QString WhyNotResizable(int fileSystem, unsigned sectorSize);
// What the file system's tool says about its limits; reads only.
MOVERESIZE_EXPORT ResizeLimits QueryResizeLimits(const FileSystemPlace& place);
// Resizes the file system to newBytes (rounded down to whole 4 KiB).
MOVERESIZE_EXPORT int ResizeFileSystem(const FileSystemPlace& place, uint64_t newBytes,
                                       const ResizeProgress& progress = {});

// Shrinks (or grows) the file system at the start of a private file of the program's own, such
// as a staged copy: the same tools and limits as ResizeFileSystem, with the undo journal at
// "<path>.resize-undo" (the guard wants one) removed afterwards whatever the result; a failed
// resize leaves the file for the caller to discard. `sectorSize` is that of the disk the file
// system came from. The caller made the file and is its only user.
MOVERESIZE_EXPORT int ResizeFileSystemInFile(const std::string& path, uint64_t length, int fileSystem,
                                             unsigned sectorSize, uint64_t newBytes);

// Where the undo journal of a resize on the disk lies ("<image>.resize-undo").
MOVERESIZE_EXPORT std::string ResizeJournalPath(int diskNumber);
// Puts back the old bytes of a resize on the disk that was interrupted, and removes its journal;
// true when there was none or it was put back.
MOVERESIZE_EXPORT bool PutBackInterruptedResize(int diskNumber);

// Tests only: a library the resize tools get preloaded after the guard (a shim that ends them
// at a chosen write); empty for none.
MOVERESIZE_EXPORT void SetResizeToolPreloadForTests(const std::string& library);

}  // namespace panelhost::moveresize
