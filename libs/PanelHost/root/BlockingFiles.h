// The journals and records beside a disk that keep its moves, resizes, formats, clones,
// conversions and dynamic-disk group changes refused (a group change's record blocks every disk
// it names): one that is a link, no regular file, unreadable, damaged or another disk's
// stays where it is at every start (it is never followed, read whole or deleted), so the user is
// told which file it is and why, and may move it aside. Also the start's clearing of the
// temporaries a kill left from the records' atomic replacement, and of the staging folders of
// merges and conversions to NTFS once their change was finished or put back. A staging folder
// of a disk kept as an interrupted change left it may hold the only copy of the files: it is
// kept (marked so) and named as blocking the disk until the user moves it aside.
// Runs on any thread; reads only, except ClearLeftovers. The hub asks the user about them
// (CUIPublic::OfferBlockedDisks).
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "PanelHost.h"

namespace panelhost {

struct BlockingFile {
    int diskNumber = -1;
    std::string path;
    QString reason;  // why it blocks, a clause: "it is a link", "it belongs to another disk", ...
};

// Every file beside the disks of the table that the start could not take up (a record waiting
// for the user's answer, or a move the next start finishes, is not one).
PANELHOST_EXPORT std::vector<BlockingFile> FindBlockingFiles();
// The blocking files of one disk.
PANELHOST_EXPORT std::vector<BlockingFile> BlockingFilesOf(int diskNumber);
// The refusal's detail for a disk whose records keep an operation out: each file and its reason.
PANELHOST_EXPORT QString BlockingDetailOf(int diskNumber);
// While a conversion's record waits beside the disk for the start's answer, nothing may write to
// the disk (putting the record back would write over it, or it over what the record needs): the
// refusal in words naming the record; empty when none waits.
PANELHOST_EXPORT QString WaitingRecordRefusal(int diskNumber);
// What the start's notice promises, in words: a move, resize, format or clone of the disk (as
// source or target) is refused while a file blocks it or a conversion's record waits beside it;
// empty when none does.
PANELHOST_EXPORT QString BlockedDiskRefusal(int diskNumber);

// Removes the temporaries interrupted runs left beside the records and the sidecars of the disks
// (links by those names as links) and the program's own staging folders no change waits for (never a link, never
// a folder it did not make, never one that may hold the only copy of files), each disk's lock
// held while it is cleared. Runs after the start finished or put back the interrupted changes.
PANELHOST_EXPORT void ClearLeftovers();

}  // namespace panelhost
