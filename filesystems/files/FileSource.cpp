/*
 * Lists and reads the files of a local folder, and copies any source's entries into a folder.
 * ExportToFolder passes Read a sink that hashes and writes each piece in the same step, so no file
 * is read twice. The first failure ends the export and leaves in place what was already written.
 */
#include "FileSource.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <vector>

#include "FileHash.h"

namespace copyfiles {

bool CFolderSource::List(std::vector<FolderEntry>* entries, QString* why) {
    if (!QDir(m_root).exists()) {
        if (why) *why = QStringLiteral("the folder \"%1\" is missing").arg(m_root);
        return false;
    }
    *entries = ListFolder(m_root);
    return true;
}

// A read of 0 bytes is the end of the file and a negative one an error; a sink that returns false
// also ends the loop as a failure.
bool CFolderSource::Read(const FolderEntry& entry, const ByteSink& sink, QString* why) {
    QFile file(m_root + QLatin1Char('/') + entry.path);
    std::vector<char> buffer(1 << 20);
    bool ok = file.open(QIODevice::ReadOnly);
    while (ok) {
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        ok = got >= 0;
        if (got <= 0) break;
        ok = sink(buffer.data(), size_t(got));
    }
    // A reason the sink has already given is kept.
    if (!ok && why && why->isEmpty()) *why = QStringLiteral("cannot read \"%1\"").arg(entry.path);
    return ok;
}

bool ExportToFolder(IFileSource& source, const std::vector<FolderEntry>& entries, const QString& folder,
                    std::map<QString, QByteArray>* hashes, QString* why) {
    CFileHash hash;
    for (const FolderEntry& entry : entries) {
        const QString target = folder + QLatin1Char('/') + entry.path;
        if (entry.folder) {
            // mkdir makes one level only and fails on a folder that exists, so parents must come
            // before their contents in entries.
            if (!QDir().mkdir(target)) {
                if (why) *why = QStringLiteral("cannot make \"%1\"").arg(target);
                return false;
            }
            continue;
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (why) *why = QStringLiteral("cannot write \"%1\"").arg(target);
            return false;
        }
        int64_t copied = 0;
        const bool read = source.Read(
            entry,
            [&](const char* data, size_t size) {
                hash.Add(data, size);
                copied += int64_t(size);
                return out.write(data, qint64(size)) == qint64(size);
            },
            why);
        // QFile buffers its writes, so a failed write may show only at the flush.
        if (!read || !out.flush()) {
            if (why && why->isEmpty()) *why = QStringLiteral("cannot copy \"%1\"").arg(entry.path);
            return false;
        }
        // The size from the listing is the check: a file that grew or shrank since then fails
        // here.
        if (copied != entry.bytes) {
            if (why) *why = QStringLiteral("\"%1\" changed while it was copied").arg(entry.path);
            return false;
        }
        // Set after the flush, since a later write would renew the time.
        out.setFileTime(QDateTime::fromMSecsSinceEpoch(entry.modifiedMs), QFileDevice::FileModificationTime);
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

}  // namespace copyfiles
