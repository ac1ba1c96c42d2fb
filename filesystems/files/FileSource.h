// Where the file copies between file systems read their files: a folder of this machine's file
// system, or a file system read where it lies (ext with libext2fs, NTFS with libntfs-3g; see
// ExtFiles.h and NtfsFileExport.h). Every writer reads each file once through its source and
// hashes the bytes as they pass, so the hash compared after the copy is that of the source.
// One thread; the source outlives what it lists.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "FolderFiles.h"

namespace copyfiles {

// Takes the next piece of a file; false stops the read (which then fails).
using ByteSink = std::function<bool(const char* data, size_t size)>;

class IFileSource {
public:
    virtual ~IFileSource() = default;
    // Every file and folder to copy, folders before what they hold. False with the reason.
    virtual bool List(std::vector<FolderEntry>* entries, QString* why) = 0;
    // The file's bytes, in order, into sink. False with the reason.
    virtual bool Read(const FolderEntry& entry, const ByteSink& sink, QString* why) = 0;
};

// The files below a folder of this machine's file system (ListFolder's entries; links are not
// followed).
class CFolderSource : public IFileSource {
public:
    explicit CFolderSource(const QString& root) : m_root(root) {}
    bool List(std::vector<FolderEntry>* entries, QString* why) override;
    bool Read(const FolderEntry& entry, const ByteSink& sink, QString* why) override;

private:
    QString m_root;
};

// Copies the entries out of source into `folder` (which exists, made fresh by the caller), with
// their modification times; *hashes gets each file's hash as it was read. False with the reason.
bool ExportToFolder(IFileSource& source, const std::vector<FolderEntry>& entries, const QString& folder,
                    std::map<QString, QByteArray>* hashes, QString* why);

}  // namespace copyfiles
