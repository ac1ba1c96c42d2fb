// Files of an ext2/3/4 file system opened with libext2fs (through the in-place library's range
// devices, CExt2RangeName) read as a file source (CExtSource) for the file copies of a merge out
// of an ext partition, and files of a source written into one and read back: the file copies of
// a merge into an ext partition.
// Decided: only files and folders are carried; a link or special file in what is copied out
// fails the copy (it would otherwise be lost without a word). The root's lost+found stays behind.
// Files keep their data and modification time and get mode 0644 (folders 0755) and owner root
// when written in. A name the target folder already holds fails the copy instead of being
// replaced. Files are read a stretch of blocks at a time where their blocks lie; a new file of a
// file system with extent trees gets every block at once and its data in whole stretches (other
// ext file systems through the library's file writer). One file system per thread.
#pragma once

#include <ext2fs/ext2fs.h>

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

#include "FileSource.h"
#include "FolderFiles.h"
#include "NtfsFileWriter.h"

namespace copyfiles {

// The files and folders of an open file system (read only), for the copies.
class CExtSource : public IFileSource {
public:
    explicit CExtSource(ext2_filsys fs) : m_fs(fs) {}
    bool List(std::vector<FolderEntry>* entries, QString* why) override;
    bool Read(const FolderEntry& entry, const ByteSink& sink, QString* why) override;

private:
    ext2_filsys m_fs;
    std::map<QString, ext2_ino_t> m_inodes;  // of the listed files
    std::vector<char> m_buffer;              // the reads', kept from file to file
};

// Writes the entries of source into the file system's folder `into` (made; it must not exist
// yet); *hashes gets each file's hash as it was read from the source.
bool WriteFolderToExt(ext2_filsys fs, IFileSource& source, const std::vector<FolderEntry>& entries, const QString& into,
                      const CopyProgress& progress, std::map<QString, QByteArray>* hashes, QString* why);

// Relative path -> SHA-256 (hex) of each file of entries as the file system holds it below `into`.
// Each folder is listed once; the files' blocks are read in stretches of them all, so that small
// files lying one after the other are read in one call.
bool HashExtFiles(ext2_filsys fs, const std::vector<FolderEntry>& entries, const QString& into,
                  std::map<QString, QByteArray>* hashes, QString* why);

}  // namespace copyfiles
