// Files of a file source (a folder of this machine's file system) written into an NTFS volume mounted with
// libntfs-3g (inplace::CNtfsVolume), and read back: the file copies of the conversion to NTFS
// and of a merge into an NTFS partition.
// Decided: names go in as UTF-8 (long names, any case, as they are); each file gets its data
// and its modification time; a name the volume already holds in that folder fails the copy
// instead of being replaced. Folders are made as needed. The volume's own calls are not
// thread-safe: one volume per thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "FileSource.h"
#include "FolderFiles.h"

#include <sys/types.h>

struct _ntfs_volume;
struct _ntfs_inode;

namespace copyfiles {

// Bytes written so far.
using CopyProgress = std::function<void(int64_t bytes)>;

// Writes the entries of source into the volume's folder `into` ("" for the root folder; made
// when missing); *hashes gets each file's hash as it was read from the source. False with the
// reason in *why.
bool WriteFolderToNtfs(_ntfs_volume* volume, IFileSource& source, const std::vector<FolderEntry>& entries,
                       const QString& into, const CopyProgress& progress, std::map<QString, QByteArray>* hashes,
                       QString* why);

// Relative path -> SHA-256 (hex) of each file of entries as the volume holds it below `into`.
// Each folder is listed once; the data lying plainly in clusters are read from the volume's
// device in stretches of many files, so that small files lying one after the other are read in
// one call (anything else through the library).
bool HashNtfsFiles(_ntfs_volume* volume, const std::vector<FolderEntry>& entries, const QString& into,
                   std::map<QString, QByteArray>* hashes, QString* why);

// Makes `name` in the volume's folder `folder` (a path from the root, "/" for the root) with
// the type S_IFDIR or S_IFREG; null (errno set) when it cannot, or when the name is taken. The
// caller closes the inode (ntfs_inode_close).
_ntfs_inode* CreateNtfsEntry(_ntfs_volume* volume, const QString& folder, const QString& name, mode_t type);
// Sets the inode's modification and change times (ms since the epoch).
void SetNtfsModified(_ntfs_inode* inode, int64_t ms);

}  // namespace copyfiles
