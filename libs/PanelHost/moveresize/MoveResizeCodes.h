// Failure codes of moving and resizing (results of ResizeFileSystem, the move engine and the
// move/resize pending operations; any non-zero result is a failure to the operation manager).
// They continue the library's own codes (DiskWriter.h).
#pragma once

namespace panelhost::moveresize {

enum : int {
    kFailResizeTool = 0x10120,      // the file system's tool refused or failed; the file system is as it was
    kFailNotResizable = 0x10121,    // no resizer for this file system (or sector size) in this build
    kFailResizeJournal = 0x10122,   // the undo journal could not be written; nothing was changed
    kFailMoveData = 0x10123,        // reading or writing the partition's data failed; the disk was put back
    kFailMoveJournal = 0x10124,     // the move journal could not be written; nothing was changed
    kFailLayoutChanged = 0x10125,   // the partition is not where it was planned (another program changed the disk)
    kFailUnfinishedWork = 0x10126,  // an interrupted move or resize of this disk is waiting to be finished
    kFailRollBack = 0x10127,        // a failed resize could not be put back; its journal stays for the next start
    kFailMoveUnfinished =
        0x10128,  // a failed move could not be put back; its journal stays, the next start finishes it
};

}  // namespace panelhost::moveresize
