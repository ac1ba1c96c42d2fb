/*
 * Copies a list of folders and files from a source into an NTFS volume through ntfs-3g, and can
 * read them back to hash them. WriteFolderToNtfs creates the entries, streams the data and hashes
 * it on the way; HashNtfsFiles hashes what the volume holds under the same path keys, so the two
 * maps can be compared. A folder must come before its contents in the list, because creating an
 * entry opens its parent. Failed builds its text from errno, so it has to be called right after
 * the call that failed.
 */
#include "NtfsFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FileHash.h"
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

constexpr qint64 kChunk = 1 << 20;

// Builds an absolute path on the volume from two parts that may be empty: "a" and "b/c" give
// "/a/b/c", "a" and "" give "/a", and two empty parts give "/", the root.
QString Join(const QString& into, const QString& path) {
    return QLatin1Char('/') + (into.isEmpty() ? path : path.isEmpty() ? into : into + QLatin1Char('/') + path);
}

struct InodeCloser {
    void operator()(ntfs_inode* inode) const {
        if (inode) ntfs_inode_close(inode);
    }
};
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;

struct AttrCloser {
    void operator()(ntfs_attr* attr) const {
        if (attr) ntfs_attr_close(attr);
    }
};
using DataAttr = std::unique_ptr<ntfs_attr, AttrCloser>;

Inode Open(ntfs_volume* volume, const QString& path) {
    return Inode(ntfs_pathname_to_inode(volume, nullptr, path.toUtf8().constData()));
}

Inode Create(ntfs_volume* volume, const QString& folder, const QString& name, mode_t type) {
    return Inode(CreateNtfsEntry(volume, folder, name, type));
}

void SetModified(ntfs_inode* inode, int64_t ms) { SetNtfsModified(inode, ms); }

QString Failed(const QString& what, const QString& path) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

// Refuses a name that already exists with EEXIST instead of replacing it. Returns null with errno
// set on such refusals; otherwise the caller owns the inode and must close it, as the Inode
// wrapper does.
ntfs_inode* CreateNtfsEntry(ntfs_volume* volume, const QString& folder, const QString& name, mode_t type) {
    Inode parent = Open(volume, folder);
    if (!parent) return nullptr;
    ntfschar* unicode = nullptr;
    const int length = ntfs_mbstoucs(name.toUtf8().constData(), &unicode);
    // NTFS names hold at most 255 UTF-16 units, which also lets the length fit the u8 passed
    // below. An empty or unconvertible name takes this path too. The buffer is freed before errno
    // is set, so that free cannot disturb it.
    if (length <= 0 || length > 255) {
        std::free(unicode);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (ntfs_inode_lookup_by_name(parent.get(), unicode, length) != u64(-1)) {
        std::free(unicode);
        errno = EEXIST;
        return nullptr;
    }
    ntfs_inode* made = ntfs_create(parent.get(), const_cpu_to_le32(0), unicode, u8(length), type);
    std::free(unicode);
    return made;
}

// Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
void SetNtfsModified(ntfs_inode* inode, int64_t ms) {
    struct timespec when {};
    when.tv_sec = time_t(ms / 1000);
    when.tv_nsec = long(ms % 1000) * 1000000;
    inode->last_data_change_time = timespec2ntfs(when);
    inode->last_mft_change_time = inode->last_data_change_time;
    ntfs_inode_mark_dirty(inode);
    // NTFS keeps a second copy of the times with the file name in the directory index; this flag
    // has that copy updated too.
    NInoFileNameSetDirty(inode);
}

bool WriteFolderToNtfs(ntfs_volume* volume, IFileSource& source, const std::vector<FolderEntry>& entries,
                       const QString& into, const CopyProgress& progress, std::map<QString, QByteArray>* hashes,
                       QString* why) {
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    // Creates only the last level of the target folder: for "a/b", "a" must already exist. The
    // inode opened for the test is closed again at the end of the condition.
    if (!into.isEmpty() && !Open(volume, Join(into, QString()))) {
        const int slash = into.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : into.left(slash);
        if (!Create(volume, Join(parent, QString()), into.mid(slash + 1), S_IFDIR))
            return fail(Failed(QStringLiteral("cannot make the folder"), into));
    }
    CFileHash hash;
    int64_t written = 0;
    // Stops at the first failure and removes nothing, so entries made up to then stay on the
    // volume.
    for (const FolderEntry& entry : entries) {
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        const QString folder = Join(into, slash < 0 ? QString() : entry.path.left(slash));
        const QString name = entry.path.mid(slash + 1);
        Inode inode = Create(volume, folder, name, entry.folder ? S_IFDIR : S_IFREG);
        if (!inode) return fail(Failed(QStringLiteral("cannot make"), entry.path));
        if (!entry.folder) {
            DataAttr data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
            if (!data) return fail(Failed(QStringLiteral("cannot open the data of"), entry.path));
            // Position within this file, whereas written runs on over all files and is what
            // progress receives.
            s64 at = 0;
            QString reason;
            const bool copied = source.Read(
                entry,
                [&](const char* bytes, size_t size) {
                    hash.Add(bytes, size);
                    // A write may take fewer bytes than offered, so the rest is offered again
                    // until the block is used up.
                    for (s64 done = 0; done < s64(size);) {
                        const s64 put = ntfs_attr_pwrite(data.get(), at + done, s64(size) - done, bytes + done);
                        if (put <= 0) {
                            reason = Failed(QStringLiteral("cannot write"), entry.path);
                            return false;
                        }
                        done += put;
                    }
                    at += s64(size);
                    written += int64_t(size);
                    if (progress) progress(written);
                    return true;
                },
                &reason);
            if (!copied) return fail(reason);
            // Catches a source that delivered more or fewer bytes than the list promised, such as
            // 990 for an entry of 1000.
            if (at != entry.bytes) return fail(QStringLiteral("\"%1\" changed while it was copied").arg(entry.path));
            (*hashes)[entry.path] = hash.Hex();
        }
        // The data attribute has already been closed by its scope, as it must be before its inode,
        // which closes at the end of this pass.
        SetModified(inode.get(), entry.modifiedMs);
    }
    return true;
}

bool HashNtfsFiles(ntfs_volume* volume, const std::vector<FolderEntry>& entries, const QString& into,
                   std::map<QString, QByteArray>* hashes, QString* why) {
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    CFileHash hash;
    for (const FolderEntry& entry : entries) {
        if (entry.folder) continue;
        Inode inode = Open(volume, Join(into, entry.path));
        // Declared after the inode so that it is destroyed first.
        DataAttr data(inode ? ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0) : nullptr);
        if (!data) {
            if (why) *why = Failed(QStringLiteral("cannot open"), entry.path);
            return false;
        }
        // The length comes from the volume, not from the list. A file of 2.5 MiB takes reads of 1,
        // 1 and 0.5 MiB; an empty file is not read at all but still gets an entry.
        for (s64 at = 0; at < data->data_size;) {
            const s64 got = ntfs_attr_pread(data.get(), at, std::min<s64>(kChunk, data->data_size - at), buffer.data());
            // Zero bytes before the end counts as a failure too; otherwise the loop would never
            // advance.
            if (got <= 0) {
                if (why) *why = Failed(QStringLiteral("cannot read"), entry.path);
                return false;
            }
            hash.Add(buffer.data(), size_t(got));
            at += got;
        }
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

}  // namespace copyfiles
