// The file copies of a merge: every file and folder of one partition's file system copied into
// a new folder of another partition's file system, under a crash-safe change of that partition
// (inplace::CProtectedRange), each file read once from its source (and hashed as it passes),
// then read back by hash.
//   Out of: FAT12/16/32 (read where it lies, CFatSource), ext2/3/4 (libext2fs), NTFS (libntfs-3g).
//   Into:   FAT16/32 (FatFileWriter.h), ext2/3/4 (libext2fs) and NTFS (libntfs-3g),
//           all through the range's write record, the target's free blocks recorded without
//           their old bytes.
// The files go straight from one file system to the other: nothing waits beside the disk.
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

struct FileCopyResult {
    std::map<QString, QByteArray> before;  // relative path -> hash of the file as it was read
    std::map<QString, QByteArray> after;   // ... as the target file system holds it afterwards
    int64_t bytes = 0;                     // of the files
};

// The bytes of the files CopyPartitionFiles copies out of the file system in `from`, counted
// from the same listing (a sparse or compressed file counts whole, as it is copied); false
// with the reason in *why.
bool CountPartitionFiles(int fromFileSystem, const inplace::PartitionRange& from, int64_t* bytes, QString* why);

// Copies the files of the file system in `from` into the new folder `into` of the file system at
// the start of `range` (intoBytes long; its free blocks are written without saving their old
// bytes), and reads them back. progress: 0..1000. False with the reason in *why.
bool CopyPartitionFiles(int fromFileSystem, const inplace::PartitionRange& from, int intoFileSystem, uint64_t intoBytes,
                        inplace::CProtectedRange& range, const QString& into, const std::function<void(int)>& progress,
                        FileCopyResult* result, QString* why);

}  // namespace copyfiles
