/*
 * Looks for a running program by comparing the executable links in /proc with the program's
 * canonical path. IsProgramRunning walks the numeric folders and falls back to FirstArgumentName
 * only where ExecutableOf was denied the link. Processes may come and go during the walk.
 */
#include "shell/toolsbar/download/ProcessScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>

namespace toolproc {

namespace {

// The executable of a process, or empty; `denied` tells that it exists but cannot be read.
QString ExecutableOf(const QString& pid, bool* denied) {
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    char target[4096];
    // readlink adds no terminator, so the returned size ends the string.
    const ssize_t size = readlink(link.constData(), target, sizeof(target) - 1);
    *denied = size < 0 && errno == EACCES;
    if (size <= 0) return QString();
    return QString::fromLocal8Bit(target, int(size));
}

QString FirstArgumentName(const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QByteArray first = file.read(4096).split('\0').value(0);
    return QFileInfo(QString::fromLocal8Bit(first)).fileName();
}

}  // namespace

bool IsProgramRunning(const QString& programPath) {
    const QString program = QFileInfo(programPath).canonicalFilePath();
    // Without this stop, the empty path of a missing program would equal the empty result of a
    // process whose link cannot be read.
    if (program.isEmpty()) return false;
    const QString name = QFileInfo(program).fileName();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric) continue;
        bool denied = false;
        const QString executable = ExecutableOf(pid, &denied);
        if (executable == program) return true;
        if (denied && FirstArgumentName(pid) == name) return true;
    }
    return false;
}

}  // namespace toolproc
