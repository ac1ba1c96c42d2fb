// The file copies of a merge: every file and folder of one partition's file system copied out
// into a staging folder of this machine's file system, and from there into a new folder of
// another partition's file system, under a crash-safe change of that partition
// (inplace::CProtectedRange), then read back by hash.
//   Out of: FAT12/16/32 (mcopy), ext2/3/4 (libext2fs), NTFS (libntfs-3g).
//   Into:   FAT16/32 (mmd and mcopy, the tables saved first), ext2/3/4 (libext2fs) and NTFS
//           (libntfs-3g), both through the range's write record.
// Worker thread; one merge at a time per disk (the caller holds the disk's lock).
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <vector>

#include "FolderFiles.h"
#include "writer/range/PartitionRange.h"

namespace inplace {
class CProtectedRange;
}

namespace copyfiles {

bool CanCopyFilesOutOf(int fileSystem);
bool CanCopyFilesInto(int fileSystem);

// Copies the files of the file system in `range` into `folder` (which exists).
bool ExportPartitionFiles(int fileSystem, const inplace::PartitionRange& range, const QString& folder, QString* why);

// Writes the entries of `root` into the new folder `into` of the file system at the start of
// `range`, and reads them back: *hashes gets the hash of each file as the file system holds it.
// scratch: an empty folder of this machine's file system for the FAT read-back. progress: 0..1000.
bool ImportPartitionFiles(int fileSystem, inplace::CProtectedRange& range, const QString& root,
                          const std::vector<FolderEntry>& entries, const QString& into, const QString& scratch,
                          const std::function<void(int)>& progress, std::map<QString, QByteArray>* hashes,
                          QString* why);

}  // namespace copyfiles
