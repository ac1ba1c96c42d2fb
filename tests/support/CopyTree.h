// Copies a folder tree for a test's own program tree: folders made, files copied, or, with
// linkFiles, hard-linked where the file system allows it (so that a program started from the
// copy finds itself where its files lie).
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace testsupport {

inline bool CopyTree(const QString& from, const QString& to, bool linkFiles) {
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QDir().mkpath(to);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!(linkFiles &&
                     link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0) &&
                   !QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

}  // namespace testsupport
