/*
 * Reads files out of an ext file system through libext2fs, writes files into one, and hashes what
 * it holds. CExtSource::List walks the tree from the root and remembers each regular file's inode,
 * which Read then looks up by path, so List has to run first. WriteFolderToExt takes such a list
 * of entries from a file source, makes each folder and file below the target folder, and hashes
 * the bytes on their way in. HashExtFiles reads the same paths back, so the two hash maps can be
 * compared key by key. Bitmap and group descriptor changes stay in memory until the caller flushes
 * or closes the file system.
 */
#include "ExtFiles.h"

#include <cstring>
#include <ctime>
#include <string>

#include "FileHash.h"

namespace copyfiles {

namespace {

// ext2fs_file_read fills the whole buffer unless the file ends, so a file of 2.5 MiB reaches the
// sink as pieces of 1, 1 and 0.5 MiB.
constexpr unsigned kChunk = 1 << 20;

// The three texts are put in by one call to arg, so a path that itself contains "%3" is kept as it
// is.
QString Failed(const QString& what, const QString& path, errcode_t code) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(error_message(code)));
}

struct Child {
    std::string name;
    ext2_ino_t inode = 0;
};

// The entry's name has no terminating zero, so its length comes from the entry. Returning 0 lets
// the iteration go on.
int Collect(ext2_ino_t, int, ext2_dir_entry* entry, int, int, char*, void* children) {
    const int length = ext2fs_dirent_name_len(entry);
    std::string name(entry->name, size_t(length));
    if (name != "." && name != "..") static_cast<std::vector<Child>*>(children)->push_back({name, entry->inode});
    return 0;
}

// Reads the file's data, chunk by chunk, into sink; false on a read error.
template <class Sink>
errcode_t ReadFile(ext2_filsys fs, ext2_ino_t inode, Sink sink) {
    ext2_file_t file = nullptr;
    if (errcode_t error = ext2fs_file_open(fs, inode, 0, &file)) return error;
    std::vector<char> buffer(kChunk);
    errcode_t error = 0;
    for (;;) {
        unsigned got = 0;
        error = ext2fs_file_read(file, buffer.data(), kChunk, &got);
        if (error || got == 0) break;
        // A sink that refuses the data has no error code of its own; this one makes the caller see
        // a failure instead of a complete read.
        if (!sink(buffer.data(), got)) {
            error = EXT2_ET_SHORT_READ;
            break;
        }
    }
    ext2fs_file_close(file);
    return error;
}

// Adds a folder's entry before descending into it, so a writer that works through the list in
// order finds each parent made already. A failure leaves the entries gathered so far in the list,
// and why must not be null.
bool ListFolderOf(ext2_filsys fs, ext2_ino_t folder, const QString& relative, std::vector<FolderEntry>* entries,
                  std::map<QString, ext2_ino_t>* inodes, QString* why) {
    std::vector<Child> children;
    if (errcode_t error = ext2fs_dir_iterate2(fs, folder, 0, nullptr, Collect, &children)) {
        *why = Failed(QStringLiteral("cannot list"), relative, error);
        return false;
    }
    for (const Child& child : children) {
        const QString name = QString::fromUtf8(child.name.data(), int(child.name.size()));
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        // Only the root's lost+found is left out; a folder of that name deeper down is copied like
        // any other.
        if (folder == EXT2_ROOT_INO && child.name == "lost+found") continue;
        ext2_inode inode{};
        if (errcode_t error = ext2fs_read_inode(fs, child.inode, &inode)) {
            *why = Failed(QStringLiteral("cannot read"), path, error);
            return false;
        }
        // The inode holds whole seconds and entries hold milliseconds: 1700000000 becomes
        // 1700000000000.
        const int64_t modified = int64_t(inode.i_mtime) * 1000;
        if (LINUX_S_ISDIR(inode.i_mode)) {
            entries->push_back({path, true, 0, modified});
            if (!ListFolderOf(fs, child.inode, path, entries, inodes, why)) return false;
        } else if (LINUX_S_ISREG(inode.i_mode)) {
            // EXT2_I_SIZE joins both halves of the size, so files of 4 GiB and more are listed
            // with their full length.
            entries->push_back({path, false, int64_t(EXT2_I_SIZE(&inode)), modified});
            (*inodes)[path] = child.inode;
        } else {
            *why = QStringLiteral("\"%1\" is a link or a special file, which cannot be carried over").arg(path);
            return false;
        }
    }
    return true;
}

// The inode of a folder below the root ("" for the root); 0 when there is none.
ext2_ino_t Lookup(ext2_filsys fs, const QString& path) {
    // Inode 0 is never valid in ext, which lets it stand for "not found"; a lookup that fails for
    // another reason gives 0 too.
    if (path.isEmpty()) return EXT2_ROOT_INO;
    ext2_ino_t inode = 0;
    const QByteArray name = path.toUtf8();
    return ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, name.constData(), &inode) ? 0 : inode;
}

// Either part may be empty: "m" and "a/b" give "m/a/b", "m" and "" give "m", "" and "a" give "a".
QString Join(const QString& into, const QString& path) {
    return into.isEmpty() ? path : path.isEmpty() ? into : into + QLatin1Char('/') + path;
}

// Links inode under name in the folder, growing the folder when its blocks are full.
errcode_t Link(ext2_filsys fs, ext2_ino_t folder, const char* name, ext2_ino_t inode, int type) {
    errcode_t error = ext2fs_link(fs, folder, name, inode, type);
    // One added block is enough for any permitted name, so a single retry will do.
    if (error == EXT2_ET_DIR_NO_SPACE) {
        if ((error = ext2fs_expand_dir(fs, folder))) return error;
        error = ext2fs_link(fs, folder, name, inode, type);
    }
    return error;
}

errcode_t MakeFolder(ext2_filsys fs, ext2_ino_t parent, const char* name, ext2_ino_t* made) {
    // With 0 as the inode number the library picks one itself and does not report it, hence the
    // lookup by name at the end.
    errcode_t error = ext2fs_mkdir(fs, parent, 0, name);
    if (error == EXT2_ET_DIR_NO_SPACE) {
        if ((error = ext2fs_expand_dir(fs, parent))) return error;
        error = ext2fs_mkdir(fs, parent, 0, name);
    }
    if (error) return error;
    return ext2fs_lookup(fs, parent, name, int(std::strlen(name)), nullptr, made);
}

// Makes an empty file with its folder entry and inode; the data is written later through a file
// handle. The file system must be open for writing with its bitmaps loaded.
errcode_t MakeFile(ext2_filsys fs, ext2_ino_t parent, const char* name, uint32_t modified, ext2_ino_t* made) {
    ext2_ino_t inode = 0;
    // This only finds a free number. It is marked as used after the link has succeeded, so a
    // failed link leaves the inode free.
    if (errcode_t error = ext2fs_new_inode(fs, parent, LINUX_S_IFREG | 0644, nullptr, &inode)) return error;
    if (errcode_t error = Link(fs, parent, name, inode, EXT2_FT_REG_FILE)) return error;
    ext2fs_inode_alloc_stats2(fs, inode, +1, 0);
    // The zeroed inode means size 0, no blocks and owner root.
    ext2_inode node{};
    node.i_mode = LINUX_S_IFREG | 0644;
    // ext2fs_link adds the folder entry but does not touch the inode's link count, so it is set by
    // hand.
    node.i_links_count = 1;
    node.i_atime = node.i_ctime = uint32_t(std::time(nullptr));
    node.i_mtime = modified;
    if (ext2fs_has_feature_extents(fs->super)) {
        // Opening an extent handle on an inode without extents gives it an empty extent tree.
        ext2_extent_handle_t handle = nullptr;
        // The empty tree is built in node, in memory, so this has to come before the inode is
        // written.
        if (errcode_t error = ext2fs_extent_open2(fs, inode, &node, &handle)) return error;
        ext2fs_extent_free(handle);
    }
    if (errcode_t error = ext2fs_write_new_inode(fs, inode, &node)) return error;
    *made = inode;
    return 0;
}

}  // namespace

bool CExtSource::List(std::vector<FolderEntry>* entries, QString* why) {
    entries->clear();
    m_inodes.clear();
    // ListFolderOf writes its reason without a null check, while the caller's why may be null.
    QString reason;
    const bool listed = ListFolderOf(m_fs, EXT2_ROOT_INO, QString(), entries, &m_inodes, &reason);
    if (!listed && why) *why = reason;
    return listed;
}

// A path that List did not record as a regular file, such as a folder's, fails as not found. An
// empty file succeeds without the sink being called.
bool CExtSource::Read(const FolderEntry& entry, const ByteSink& sink, QString* why) {
    const auto found = m_inodes.find(entry.path);
    const errcode_t error =
        found == m_inodes.end()
            ? EXT2_ET_FILE_NOT_FOUND
            : ReadFile(m_fs, found->second, [&](const char* data, unsigned size) { return sink(data, size); });
    // A reason that is already set, for instance by the sink, is kept.
    if (error && why && why->isEmpty()) *why = Failed(QStringLiteral("cannot read"), entry.path, error);
    return error == 0;
}

// Stops at the first failure and leaves what was written so far in place. The hashes are keyed by
// the path in the source, without the target folder, and hashes must not be null.
bool WriteFolderToExt(ext2_filsys fs, IFileSource& source, const std::vector<FolderEntry>& entries, const QString& into,
                      const CopyProgress& progress, std::map<QString, QByteArray>* hashes, QString* why) {
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (Lookup(fs, into)) return fail(QStringLiteral("\"%1\" is there already").arg(into));
    // One object serves all files, because Hex starts it over after each.
    CFileHash hash;
    int64_t written = 0;
    // The folder itself first, then the entries in order (a folder before what it holds).
    std::vector<FolderEntry> all;
    // The empty path joins to the target folder's own path, so the loop makes that folder like any
    // other.
    if (!into.isEmpty()) all.push_back({QString(), true, 0});
    all.insert(all.end(), entries.begin(), entries.end());
    for (const FolderEntry& entry : all) {
        const QString path = Join(into, entry.path);
        // For "m/a/b.txt" the last slash is at 4 - 1 = 3, so the parent is "m/a" and the name
        // "b.txt". Without a slash the index is -1: the parent is the root and the name is the
        // whole path.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const ext2_ino_t parent = Lookup(fs, slash < 0 ? QString() : path.left(slash));
        const QByteArray name = path.mid(slash + 1).toUtf8();
        if (!parent) return fail(QStringLiteral("the folder of \"%1\" is missing").arg(path));
        // The limit counts UTF-8 bytes, not characters: 200 letters of two bytes each are 400
        // bytes and too long.
        if (name.size() > EXT2_NAME_LEN) return fail(QStringLiteral("the name of \"%1\" is too long").arg(path));
        ext2_ino_t existing = 0;
        // Zero means the name was found. The check is needed because ext2fs_link would add a
        // second entry of the same name.
        if (!ext2fs_lookup(fs, parent, name.constData(), name.size(), nullptr, &existing))
            return fail(QStringLiteral("\"%1\" is there already").arg(path));
        const uint32_t modified = uint32_t(entry.modifiedMs / 1000);
        ext2_ino_t made = 0;
        if (entry.folder) {
            if (errcode_t error = MakeFolder(fs, parent, name.constData(), &made))
                return fail(Failed(QStringLiteral("cannot make"), path, error));
            continue;
        }
        if (errcode_t error = MakeFile(fs, parent, name.constData(), modified, &made))
            return fail(Failed(QStringLiteral("cannot make"), path, error));
        ext2_file_t file = nullptr;
        if (errcode_t error = ext2fs_file_open(fs, made, EXT2_FILE_WRITE, &file))
            return fail(Failed(QStringLiteral("cannot open"), path, error));
        errcode_t error = 0;
        // Counts this file's bytes only, while written runs on over all files for the progress
        // report.
        int64_t at = 0;
        QString reason;
        const bool read = source.Read(
            entry,
            [&](const char* data, size_t size) {
                hash.Add(data, size);
                for (size_t done = 0; done < size && !error;) {
                    unsigned put = 0;
                    error = ext2fs_file_write(file, data + done, unsigned(size - done), &put);
                    // A write that takes nothing and reports no error would otherwise repeat for
                    // ever.
                    if (!error && put == 0) error = EXT2_ET_SHORT_WRITE;
                    done += put;
                }
                at += int64_t(size);
                written += int64_t(size);
                if (progress) progress(written);
                return error == 0;
            },
            &reason);
        // Closing writes out the last buffered block, so its result counts as a write error as
        // well.
        const errcode_t closed = ext2fs_file_close(file);
        // Tested before read, because a failed write also makes the source's Read return false,
        // and its reason would then hide the real cause.
        if (error || closed) return fail(Failed(QStringLiteral("cannot write"), path, error ? error : closed));
        if (!read) return fail(reason);
        // The size was taken when the entries were listed; a file that has since grown or shrunk
        // is caught here.
        if (at != entry.bytes) return fail(QStringLiteral("\"%1\" changed while it was copied").arg(entry.path));
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

// Folders are skipped, and the sink accepts everything, so only a missing file or a read error
// ends the loop early.
bool HashExtFiles(ext2_filsys fs, const std::vector<FolderEntry>& entries, const QString& into,
                  std::map<QString, QByteArray>* hashes, QString* why) {
    CFileHash hash;
    for (const FolderEntry& entry : entries) {
        if (entry.folder) continue;
        const ext2_ino_t inode = Lookup(fs, Join(into, entry.path));
        const errcode_t error = inode ? ReadFile(fs, inode,
                                                 [&](const char* data, unsigned size) {
                                                     hash.Add(data, size);
                                                     return true;
                                                 })
                                      : EXT2_ET_FILE_NOT_FOUND;
        if (error) {
            if (why) *why = Failed(QStringLiteral("cannot read"), entry.path, error);
            return false;
        }
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

}  // namespace copyfiles
