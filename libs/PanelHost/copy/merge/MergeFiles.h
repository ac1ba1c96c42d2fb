// The file copies of a merge: every file and folder of one partition's file system copied into
// a new folder of another partition's file system, under a crash-safe change of that partition
// (inplace::CProtectedRange), each file read once from its source (and hashed as it passes),
// then read back by hash.
//   Out of: FAT12/16/32 (read where it lies, CFatSource), ext2/3/4 (libext2fs), NTFS (libntfs-3g).
//   Into:   FAT16/32 (mmd and mcopy, the tables saved first), ext2/3/4 (libext2fs) and NTFS
//           (libntfs-3g), both through the range's write record, the target's free blocks
//           recorded without their old bytes.
// Into ext and NTFS the files go straight from one file system to the other. mcopy writes only
// files of this machine's file system, so into FAT the files wait in a staging folder, once, and
// are dropped before the new folder is read back where it lies.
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
// Whether the copy between these file systems passes through a staging folder.
bool StagesFiles(int fromFileSystem, int intoFileSystem);
// How many times the files' size the copy keeps beside the disk at most: the staging folder's
// copy, and the write record's copy of what the files overwrite (FAT: its tables only).
int CopiesBeside(int fromFileSystem, int intoFileSystem);

struct FileCopyResult {
    std::map<QString, QByteArray> before;  // relative path -> hash of the file as it was read
    std::map<QString, QByteArray> after;   // ... as the target file system holds it afterwards
    int64_t bytes = 0;                     // of the files
};

// Copies the files of the file system in `from` into the new folder `into` of the file system at
// the start of `range` (intoBytes long; its free blocks are written without saving their old
// bytes), and reads them back. staging: an empty folder of this machine's file
// system (used when StagesFiles). progress: 0..1000. False with the reason in *why.
bool CopyPartitionFiles(int fromFileSystem, const inplace::PartitionRange& from, int intoFileSystem, uint64_t intoBytes,
                        inplace::CProtectedRange& range, const QString& into, const QString& staging,
                        const std::function<void(int)>& progress, FileCopyResult* result, QString* why);

}  // namespace copyfiles
