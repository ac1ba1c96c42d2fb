// The journals and records beside a disk that keep its moves, resizes, formats, clones and
// conversions refused: one that is a link, no regular file, unreadable, damaged or another disk's
// stays where it is at every start (it is never followed, read whole or deleted), so the user is
// told which file it is and why, and may move it aside. Also the start's clearing of the
// temporaries a kill left from the records' atomic replacement. A staging folder of a merge or a
// conversion to NTFS is not cleared here: once the user kept a disk as an interrupted change left
// it, its files may be the only copy (the next merge or conversion clears its own leftover).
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

// Removes the temporaries interrupted runs left beside the records of the disks (links by those
// names as links), each disk's lock held while it is cleared.
PANELHOST_EXPORT void ClearLeftovers();

}  // namespace panelhost
