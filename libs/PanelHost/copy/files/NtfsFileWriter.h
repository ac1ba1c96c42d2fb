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

struct _ntfs_volume;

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
bool HashNtfsFiles(_ntfs_volume* volume, const std::vector<FolderEntry>& entries, const QString& into,
                   std::map<QString, QByteArray>* hashes, QString* why);

}  // namespace copyfiles
