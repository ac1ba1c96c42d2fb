// Files of a file source written into a new folder of a FAT12/16/32 file system where it lies,
// and read back: the file copies of a merge into a FAT partition, with no copy of the files
// beside the disk. Every write goes through the partition's write record (inplace::
// CProtectedRange): the table, folder and FSInfo sectors it changes are saved first; the free
// clusters the files and new folders go into are written without saving them (the caller names
// them with MarkFreeSpaceUnused). File data go from the source's read buffer straight to the disk,
// hashed as they pass; the disk is flushed once, after the last batch of the record.
// Decided: every name keeps its case and characters in a long name where the short one cannot
// carry it; short names are unique in their folder ("~N" aliases), a name that fits 8.3 keeping
// its own (another name's alias takes the next number). Refused in words, naming the file, before
// anything is written: a name FAT cannot hold, two names of a folder that differ only in case
// (FAT does not tell them apart), a file of 4 GiB or more, a folder deeper than the FAT reader
// reads back, files and folders that need more clusters than are free, a target folder that
// exists. Files and folders get the source's modification time (2-second steps, local time,
// 1980-2107) and its read-only, hidden, system and archive bits where it keeps them (else files
// are marked archive). Names go into the long entries as the source's UTF-16 units, whatever they
// are. A failure says whether reading the source or writing the disk failed. One thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

#include "FileSource.h"
#include "FileHash.h"
#include "FolderFiles.h"
#include "NtfsFileWriter.h"

namespace inplace {
class CProtectedRange;
}

namespace copyfiles {

// Writes the entries of source into the new folder `into` of the root of the file system at the
// start of range, or into the root itself when `into` is empty; *hashes gets each file's hash
// (`digest`) as it was read. False with the reason in *why.
bool WriteFolderToFat(inplace::CProtectedRange& range, IFileSource& source, const std::vector<FolderEntry>& entries,
                      const QString& into, const CopyProgress& progress, std::map<QString, QByteArray>* hashes,
                      QString* why, FileDigest digest = FileDigest::kSha256);

// What WriteFolderToFat checks before it writes, for a file system still to be made: every name
// one FAT can hold, no two names of a folder that differ only in case, no file of 4 GiB or more,
// no folder too deep or too full. *clusters gets the clusters of clusterBytes the files and folders
// take (the root's growth included). False with the reason, naming the file.
bool CheckFatCopy(const std::vector<FolderEntry>& entries, const QString& into, uint32_t clusterBytes, bool fat32,
                  uint64_t* clusters, QString* why);

// Relative path -> hash (`digest`, hex) of each file of entries as the file system holds it below
// `into`.
bool HashFatFiles(inplace::CProtectedRange& range, const std::vector<FolderEntry>& entries, const QString& into,
                  std::map<QString, QByteArray>* hashes, QString* why, FileDigest digest = FileDigest::kSha256);

}  // namespace copyfiles
