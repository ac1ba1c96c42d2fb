// Writes the files of a folder of this machine's file system into a new folder of a FAT file
// system with mmd and mcopy (mtools), where the file system lies in the disk, under a crash-safe
// change of its partition (inplace::CProtectedRange): before the tools run, everything of the
// file system they may overwrite that holds something is saved in the disk's write record — the
// boot sector and reserved sectors, both FATs, the FAT16 root folder, and the clusters of the
// FAT32 root folder's chain. Everything else they write (the new folder, its files) goes into
// clusters the saved FATs call free, so putting the saved bytes back gives the file system as it
// was. Long names go in as UTF-8; modification times are kept; a name that clashes (FAT names
// ignore case) is skipped by mcopy, which the caller's read-back finds.
#pragma once

#include <QString>
#include <QStringList>

namespace inplace {
class CProtectedRange;
}

namespace copyfiles {

// root: the folder whose entries (topLevel: their names) go into the file system's new folder
// `into` (one level below the root; it must not exist yet). False with the reason in *why.
bool WriteFolderToFat(inplace::CProtectedRange& range, const QString& root, const QStringList& topLevel,
                      const QString& into, QString* why);

}  // namespace copyfiles
