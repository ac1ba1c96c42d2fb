/*
 * Copies the tree of a mounted NTFS volume into a host folder, one folder at a time from the root
 * down. For each folder, Collect gathers the children during ntfs_readdir; then ExportFolder makes
 * and enters the subfolders and copies the files' unnamed data in chunks. The first failure ends
 * the whole walk with a reason, and what was copied by then stays in the host folder.
 */
#include "NtfsFileExport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "writer/device/NtfsHeaders.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/ntfstime.h>
#include <ntfs-3g/unistr.h>
}
#undef min
#undef max

namespace copyfiles {

namespace {

constexpr s64 kChunk = 1 << 20;

struct Child {
    QString name;
    u64 reference = 0;
    unsigned type = 0;
};

int Collect(void* children, const ntfschar* name, const int length, const int nameType, const s64,
            const MFT_REF reference, const unsigned type) {
    // A file with a separate 8.3 alias is reported once for each name, so the alias is dropped.
    // MREF strips the sequence number, leaving the record number to compare.
    if (nameType == FILE_NAME_DOS || MREF(reference) < FILE_first_user) return 0;
    char* text = nullptr;
    // With text null the library allocates the string, which is freed below. Returning -1 ends
    // ntfs_readdir, and the folder then fails as one that cannot be listed.
    if (ntfs_ucstombs(name, length, &text, 0) < 0) return -1;
    const QString converted = QString::fromUtf8(text);
    std::free(text);
    if (converted != QLatin1String(".") && converted != QLatin1String(".."))
        static_cast<std::vector<Child>*>(children)->push_back({converted, MREF(reference), type});
    return 0;
}

QString Failed(const QString& what, const QString& path) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool ExportFolder(ntfs_volume* volume, u64 folder, const QString& host, const QString& relative, QString* why) {
    std::vector<Child> children;
    {
        // The folder is closed again before its children are opened, so no folder inode stays open
        // during the recursion.
        ntfs_inode* inode = ntfs_inode_open(volume, folder);
        s64 position = 0;
        const int listed = inode ? ntfs_readdir(inode, &position, &children, Collect) : -1;
        if (inode) ntfs_inode_close(inode);
        if (listed) {
            *why = Failed(QStringLiteral("cannot list"), relative);
            return false;
        }
    }
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    for (const Child& child : children) {
        const QString path = relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name;
        const QString target = host + QLatin1Char('/') + path;
        if (child.type == NTFS_DT_DIR) {
            if (!QDir().mkpath(target)) {
                *why = QStringLiteral("cannot make \"%1\"").arg(target);
                return false;
            }
            if (!ExportFolder(volume, child.reference, host, path, why)) return false;
            continue;
        }
        if (child.type != NTFS_DT_REG) {
            *why = QStringLiteral("\"%1\" is a link or a special file, which cannot be carried over").arg(path);
            return false;
        }
        ntfs_inode* inode = ntfs_inode_open(volume, child.reference);
        ntfs_attr* data = inode ? ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0) : nullptr;
        bool copied = data != nullptr;
        QFile out(target);
        if (copied) copied = out.open(QIODevice::WriteOnly);
        // An empty file skips the loop and still exists on the host, since opening it for writing
        // made it.
        for (s64 at = 0; copied && at < data->data_size;) {
            const s64 got = ntfs_attr_pread(data, at, std::min<s64>(kChunk, data->data_size - at), buffer.data());
            // A read of 0 bytes before the end counts as a failure, as it would otherwise loop
            // without moving on.
            copied = got > 0 && out.write(buffer.data(), got) == got;
            at += got;
        }
        // The buffered bytes must be out before the time is set, or writing them later would
        // change it. A full disk can also show here first.
        copied = copied && out.flush();
        // The text is built before the handles are closed, because closing may change errno.
        const QString reason = copied ? QString() : Failed(QStringLiteral("cannot copy"), path);
        if (copied) {
            // Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns give
            // 1700000000250.
            const struct timespec modified = ntfs2timespec(inode->last_data_change_time);
            out.setFileTime(QDateTime::fromMSecsSinceEpoch(qint64(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000),
                            QFileDevice::FileModificationTime);
        }
        if (data) ntfs_attr_close(data);
        if (inode) ntfs_inode_close(inode);
        if (!copied) {
            *why = reason;
            return false;
        }
    }
    return true;
}

}  // namespace

bool ExportNtfsFiles(ntfs_volume* volume, const QString& folder, QString* why) {
    // ExportFolder always needs somewhere to put its reason, even when the caller passes null.
    QString reason;
    const bool done = ExportFolder(volume, FILE_root, folder, QString(), &reason);
    if (!done && why) *why = reason;
    return done;
}

}  // namespace copyfiles
