// Copies every file and folder of an NTFS volume mounted with libntfs-3g (inplace::CNtfsVolume)
// out into a folder of this machine's file system: the file copy of a merge from an NTFS
// partition.
// Decided: the volume's own files ($MFT and the others below the first user record) stay behind;
// each file's unnamed data stream and its modification time are carried; a reparse point (a
// link or junction) fails the copy rather than being lost without a word. DOS 8.3 aliases are
// not listed twice. One volume per thread.
#pragma once

#include <QString>

struct _ntfs_volume;

namespace copyfiles {

// The folder must exist. False with the reason in *why.
bool ExportNtfsFiles(_ntfs_volume* volume, const QString& folder, QString* why);

}  // namespace copyfiles
