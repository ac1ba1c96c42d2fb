/*
 * Lists a folder tree, adds up its file sizes and hashes its files. The entries ListFolder returns
 * are what the other two functions work on, and their relative paths are joined to the root again
 * for reading.
 */
#include "FolderFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "FileHash.h"

namespace copyfiles {

std::vector<FolderEntry> ListFolder(const QString& root) {
    std::vector<FolderEntry> entries;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are skipped even when they point to a file or folder, and so is whatever is
        // neither, such as a socket or device.
        if (info.isSymLink() || (!info.isDir() && !info.isFile())) continue;
        // Folders get 0 bytes, which lets FileBytes add up all entries without telling them apart.
        // dosAttributes keeps its default of -1.
        entries.push_back({base.relativeFilePath(info.filePath()), info.isDir(), info.isDir() ? 0 : info.size(),
                           info.lastModified().toMSecsSinceEpoch()});
    }
    // A folder's path is a prefix of its contents' paths: sorting puts it first.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
    return entries;
}

int64_t FileBytes(const std::vector<FolderEntry>& entries) {
    int64_t total = 0;
    for (const FolderEntry& entry : entries) total += entry.bytes;
    return total;
}

// Stops at the first file that cannot be opened or read; hashes stored before that stay in the
// map. An empty file gets the hash of no bytes.
bool HashFolderFiles(const QString& root, const std::vector<FolderEntry>& entries,
                     std::map<QString, QByteArray>* hashes) {
    std::vector<char> buffer(1 << 20);
    CFileHash hash;
    for (const FolderEntry& entry : entries) {
        if (entry.folder) continue;
        QFile file(root + QLatin1Char('/') + entry.path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        for (;;) {
            const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
            if (got < 0) return false;
            if (got == 0) break;
            hash.Add(buffer.data(), size_t(got));
        }
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

}  // namespace copyfiles
