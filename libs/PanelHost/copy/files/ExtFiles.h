// Files of an ext2/3/4 file system opened with libext2fs (through the in-place library's range
// devices, CExt2RangeName) copied out into a folder of this machine's file system, and files of
// such a folder written into one and read back: the file copies of a merge from or into an ext
// partition.
// Decided: only files and folders are carried; a link or special file in what is copied out
// fails the copy (it would otherwise be lost without a word). The root's lost+found stays behind.
// Files keep their data and modification time and get mode 0644 (folders 0755) and owner root
// when written in. A name the target folder already holds fails the copy instead of being
// replaced. One file system per thread.
#pragma once

#include <ext2fs/ext2fs.h>

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

#include "FolderFiles.h"
#include "NtfsFileWriter.h"

namespace copyfiles {

// Every file and folder of the file system into `folder` (which exists). False with the reason.
bool ExportExtFiles(ext2_filsys fs, const QString& folder, QString* why);

// Writes entries of root into the file system's folder `into` (made; it must not exist yet).
bool WriteFolderToExt(ext2_filsys fs, const QString& root, const std::vector<FolderEntry>& entries, const QString& into,
                      const CopyProgress& progress, QString* why);

// Relative path -> SHA-256 (hex) of each file of entries as the file system holds it below `into`.
bool HashExtFiles(ext2_filsys fs, const std::vector<FolderEntry>& entries, const QString& into,
                  std::map<QString, QByteArray>* hashes, QString* why);

}  // namespace copyfiles
