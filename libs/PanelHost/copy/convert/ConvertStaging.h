// Where the conversion of a FAT partition to NTFS keeps the files in the way of NTFS's own
// structures while the partition is formatted (and a merge the second partition's files while
// they are written into the first), and how much room that needs: a folder beside the disk's
// image ("<image>.to-ntfs"; "disk<N>.to-ntfs" in the disks folder for a block device; ".merge"
// for a merge), on another file system than the partition's. The room counts the files kept
// (`copies` times: in the folder, in the write record), plus 64 MiB for the record's copy of
// what the new file system's own structures overwrite.
#pragma once

#include <QString>

#include <cstdint>

#include "PanelHost.h"

namespace panelhost {

struct ConvertStaging {
    QString folder;         // empty when the disk is not in the disk table
    int64_t needed = 0;     // bytes
    int64_t available = 0;  // bytes free where the folder goes
    bool Enough() const { return !folder.isEmpty() && available >= needed; }
};

// usedBytes: what the file system holds; suffix: the folder's, after the image's name; copies:
// how many times the files are kept (once in the folder, once in the write record, and maybe a
// read-back).
ConvertStaging StagingFor(int diskNumber, int64_t usedBytes, const QString& suffix = QStringLiteral(".to-ntfs"),
                          int copies = 2);

// Tests only: the free room StagingFor reports (a negative value: the real one again).
PANELHOST_EXPORT void SetStagingRoomForTests(int64_t bytes);

}  // namespace panelhost
