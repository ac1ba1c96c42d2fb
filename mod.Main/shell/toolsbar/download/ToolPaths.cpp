/*
 * Works out where the message channel's socket lives and checks the paths of the tools. Two
 * processes reach the same socket when they give ChannelPath the same handle and folder and see
 * the same XDG_RUNTIME_DIR. ChannelFolder has PrivateFolder make or check the folder, and an empty
 * string carries a failure up to the caller.
 */
#include "shell/toolsbar/download/ToolPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace toolpaths {

namespace {

// An existing folder that is ours and no link, or one made now; set to 0700.
bool PrivateFolder(const QByteArray& path) {
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a link, so a link of this name fails the folder test before chmod
    // could change its target.
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0) return false;
    return true;
}

}  // namespace

QByteArray HandleLine(uint32_t handle) {
    return QByteArray("KSV MainWnd=0x") + QByteArray::number(static_cast<qulonglong>(handle), 16);
}

bool ParseHandleLine(const QByteArray& line, uint32_t* handle) {
    // Eight digits are the most that fit 32 bits. Upper-case digits are refused; HandleLine writes
    // lower case.
    static const QRegularExpression pattern(QStringLiteral("^KSV MainWnd=0x([0-9a-f]{1,8})$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line.trimmed()));
    if (!match.hasMatch()) return false;
    bool ok = false;
    const uint value = match.captured(1).toUInt(&ok, 16);
    if (!ok) return false;
    *handle = value;
    return true;
}

QString ChannelFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    QByteArray folder;
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        folder = QByteArray(runtime) + "/diskwright-tools";
    } else {
        folder = "/tmp/diskwright-tools-" + QByteArray::number(geteuid());
    }
    return PrivateFolder(folder) ? QString::fromLocal8Bit(folder) : QString();
}

QString ChannelPath(const QString& handleFolder, uint32_t handle) {
    const QString folder = ChannelFolder();
    if (folder.isEmpty()) return QString();
    QString canonical = QFileInfo(handleFolder).canonicalFilePath();
    // A folder that does not exist has no canonical path; its cleaned absolute path is hashed
    // instead.
    if (canonical.isEmpty()) canonical = QDir::cleanPath(QFileInfo(handleFolder).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // Handle 0x1a2b becomes "00001a2b". With 16 digest digits the name is 30 characters long
    // whatever the folder's length, which matters because a Unix socket path is limited to about a
    // hundred bytes.
    return QStringLiteral("%1/%2-%3.sock")
        .arg(folder)
        .arg(handle, 8, 16, QLatin1Char('0'))
        .arg(QString::fromLatin1(digest));
}

QString ResolveSetting(const QString& value, const QString& baseFolder) {
    if (value.isEmpty()) return QString();
    if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir(baseFolder).absoluteFilePath(value));
}

bool IsInsideFolder(const QString& path, const QString& folder) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (file.isEmpty() || root.isEmpty()) return false;
    // The added slash keeps "/opt/programs-old/x" from counting as inside "/opt/programs".
    return file.startsWith(root + QLatin1Char('/'));
}

bool IsStartableTool(const QString& path, const QString& programsFolder) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isExecutable()) return false;
    return IsInsideFolder(path, programsFolder);
}

}  // namespace toolpaths
