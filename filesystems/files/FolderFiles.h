// The files of a folder of this machine's file system as the file copies between file systems
// see them: every file and folder below it (hidden ones too; links are not followed and not
// listed), with paths relative to the folder, '/' separated, folders before what they hold.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace copyfiles {

struct FolderEntry {
    QString path;  // relative, '/' separated
    bool folder = false;
    int64_t bytes = 0;
    int64_t modifiedMs = 0;  // since the epoch
    // The read-only (0x01), hidden (0x02), system (0x04) and archive (0x20) bits, where the
    // source keeps them as FAT and NTFS do; -1 where it has none.
    int dosAttributes = -1;
};

std::vector<FolderEntry> ListFolder(const QString& root);
int64_t FileBytes(const std::vector<FolderEntry>& entries);
// Relative path -> SHA-256 (hex) of every file; false when one cannot be read.
bool HashFolderFiles(const QString& root, const std::vector<FolderEntry>& entries,
                     std::map<QString, QByteArray>* hashes);

}  // namespace copyfiles
