/*
 * Writes files from a file source into a mounted NTFS volume and hashes files as the volume holds
 * them. WriteFolderToNtfs makes the entries in their given order and hashes the bytes while it
 * passes them from the source to libntfs-3g. HashNtfsFiles goes through the same kind of entry
 * list and fills the same kind of map, so the two can be compared. It opens files in batches:
 * PiecesOf finds where their bytes lie, StretchReader reads those from the device, and
 * ntfs_attr_pread serves the files that cannot be mapped so. Inodes and attributes are held by
 * owning pointers, so an early return closes them.
 */
#include "NtfsFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FileHash.h"
#include "writer/device/NtfsHeaders.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/ntfstime.h>
#include <ntfs-3g/unistr.h>
}
#undef min
#undef max

namespace copyfiles {

namespace {

// The most that one read asks for and the size of the read buffers; a larger request would run
// past their end.
constexpr qint64 kChunk = 1 << 20;

// Builds a path from the volume's root: "a/b" and "c" give "/a/b/c", "a" and "" give "/a", and two
// empty strings give "/".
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

// With no parent inode given, the library resolves the path from the root folder; the result is
// empty when nothing is found there.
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

// Opens the parent, converts the name to UTF-16, makes sure it is free and only then creates the
// entry. The parent must exist already: no missing folder on the way is made.
ntfs_inode* CreateNtfsEntry(ntfs_volume* volume, const QString& folder, const QString& name, mode_t type) {
    Inode parent = Open(volume, folder);
    if (!parent) return nullptr;
    ntfschar* unicode = nullptr;
    // The library allocates the converted name because the pointer comes in null, so each way out
    // below has to free it.
    const int length = ntfs_mbstoucs(name.toUtf8().constData(), &unicode);
    // NTFS keeps a name's length in one byte, and the u8 cast below relies on this check: 256
    // would become 0. An empty name or one that cannot be converted ends here as well, with the
    // same errno.
    if (length <= 0 || length > 255) {
        std::free(unicode);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // u64(-1) means that the name was not found; another value is the reference of an entry that
    // already has it.
    if (ntfs_inode_lookup_by_name(parent.get(), unicode, length) != u64(-1)) {
        std::free(unicode);
        errno = EEXIST;
        return nullptr;
    }
    ntfs_inode* made = ntfs_create(parent.get(), const_cpu_to_le32(0), unicode, u8(length), type);
    std::free(unicode);
    return made;
}

// Splits the milliseconds into seconds and nanoseconds: 12345 gives 12 s and 345000000 ns. Before
// the epoch both parts are negative, -1500 giving -1 s and -500000000 ns, which still add up to
// the same instant.
void SetNtfsModified(ntfs_inode* inode, int64_t ms) {
    struct timespec when {};
    when.tv_sec = time_t(ms / 1000);
    when.tv_nsec = long(ms % 1000) * 1000000;
    inode->last_data_change_time = timespec2ntfs(when);
    inode->last_mft_change_time = inode->last_data_change_time;
    // The dirty mark has the inode written back when it is synced or closed; the second mark does
    // the same for the times repeated in the folder's index entry.
    ntfs_inode_mark_dirty(inode);
    NInoFileNameSetDirty(inode);
}

// The entries must name a folder before anything inside it, since Create opens the parent by its
// path. The first failure ends the copy, and what was made until then stays on the volume. why may
// be null, hashes may not.
bool WriteFolderToNtfs(ntfs_volume* volume, IFileSource& source, const std::vector<FolderEntry>& entries,
                       const QString& into, const CopyProgress& progress, std::map<QString, QByteArray>* hashes,
                       QString* why) {
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    // Only the last folder of into is made: for "a/b" this creates "b" in "/a", which has to
    // exist.
    if (!into.isEmpty() && !Open(volume, Join(into, QString()))) {
        const int slash = into.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : into.left(slash);
        if (!Create(volume, Join(parent, QString()), into.mid(slash + 1), S_IFDIR))
            return fail(Failed(QStringLiteral("cannot make the folder"), into));
    }
    CFileHash hash;
    int64_t written = 0;
    for (const FolderEntry& entry : entries) {
        // With into "a", the entry "x/y.txt" gives the folder "/a/x" and the name "y.txt". Without
        // a slash the index is -1, so mid(0) takes the whole path.
        const int slash = entry.path.lastIndexOf(QLatin1Char('/'));
        const QString folder = Join(into, slash < 0 ? QString() : entry.path.left(slash));
        const QString name = entry.path.mid(slash + 1);
        Inode inode = Create(volume, folder, name, entry.folder ? S_IFDIR : S_IFREG);
        if (!inode) return fail(Failed(QStringLiteral("cannot make"), entry.path));
        if (!entry.folder) {
            DataAttr data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
            if (!data) return fail(Failed(QStringLiteral("cannot open the data of"), entry.path));
            // Counts the bytes of this file alone and is its write position, while written runs on
            // over the whole copy for the progress.
            s64 at = 0;
            QString reason;
            const bool copied = source.Read(
                entry,
                [&](const char* bytes, size_t size) {
                    hash.Add(bytes, size);
                    // A write may take fewer bytes than offered, so the rest is offered again.
                    // Zero counts as a failure, or the loop could spin for ever.
                    for (s64 done = 0; done < s64(size);) {
                        const s64 put = ntfs_attr_pwrite(data.get(), at + done, s64(size) - done, bytes + done);
                        if (put <= 0) {
                            // This string is also the one given to Read as why; CNtfsSource leaves
                            // it alone when it is already filled, so the write error reaches the
                            // caller.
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
            // entry.bytes is the size from the time of the listing. A file listed with 100 bytes
            // that yields 90 fails here instead of being taken as complete.
            if (at != entry.bytes) return fail(QStringLiteral("\"%1\" changed while it was copied").arg(entry.path));
            (*hashes)[entry.path] = hash.Hex();
        }
        SetModified(inode.get(), entry.modifiedMs);
    }
    return true;
}

namespace {

// A file to read back: its data attribute, and where its bytes lie on the volume when they lie
// plainly in clusters (empty when it is read through the library: resident, compressed,
// encrypted, sparse or not all initialised).
struct ReadBackFile {
    // Declared before data so that it is destroyed after it: the attribute has to be closed while
    // its inode is still open.
    Inode inode;
    DataAttr data;
    std::vector<std::pair<s64, s64>> pieces;  // volume byte offset, bytes; in the file's order
};

// Reads the volume's bytes for the read-back a stretch at a time: a read that misses reaches from
// the byte asked for to the end of the stretch it lies in (the files' pieces taken together,
// adjacent ones as one), at most a chunk, so that small files written one after the other come
// in one call and nothing between them is read.
class StretchReader {
public:
    // Sorts the pieces by offset and joins those that touch or overlap: [0, 4096), [4096, 6000)
    // and [8192, 9000) become [0, 6000) and [8192, 9000).
    StretchReader(ntfs_volume* volume, const std::vector<ReadBackFile>& files)
        : m_volume(volume), m_buffer(size_t(kChunk)) {
        std::vector<std::pair<s64, s64>> pieces;
        for (const ReadBackFile& file : files)
            for (const auto& [offset, bytes] : file.pieces) pieces.emplace_back(offset, offset + bytes);
        std::sort(pieces.begin(), pieces.end());
        for (const auto& piece : pieces) {
            if (!m_stretches.empty() && piece.first <= m_stretches.back().second)
                m_stretches.back().second = std::max(m_stretches.back().second, piece.second);
            else
                m_stretches.push_back(piece);
        }
    }

    // Up to `size` bytes from `offset` on (*got of them, at least one); null on a failed read.
    const char* Bytes(s64 offset, s64 size, s64* got) {
        // An empty buffer has m_size 0, so this holds for any offset and the first call reads from
        // the device. The pointer returned is good only until the next call, which may refill the
        // buffer.
        if (offset < m_first || offset >= m_first + m_size) {
            // Finds the first stretch that starts after the offset; the one before it is the only
            // one that can contain it. With [0, 6000) and [8192, 9000), offset 5000 gives the end
            // 6000. An offset outside the stretches is read for the requested size alone.
            auto it = std::upper_bound(m_stretches.begin(), m_stretches.end(), std::make_pair(offset, s64(INT64_MAX)));
            const s64 end =
                it != m_stretches.begin() && offset < std::prev(it)->second ? std::prev(it)->second : offset + size;
            const s64 n = std::min<s64>(end - offset, kChunk);
            // Emptied before the read, so that after a failure no later call takes the overwritten
            // buffer for the earlier bytes.
            m_size = 0;
            if (ntfs_pread(m_volume->dev, offset, n, m_buffer.data()) != n) return nullptr;
            m_first = offset;
            m_size = n;
        }
        *got = std::min(size, m_first + m_size - offset);
        return m_buffer.data() + (offset - m_first);
    }

private:
    ntfs_volume* m_volume;
    std::vector<std::pair<s64, s64>> m_stretches;  // [first, end), sorted, disjoint
    std::vector<char> m_buffer;
    s64 m_first = 0, m_size = 0;  // the bytes the buffer holds
};

struct FolderNames {
    std::map<std::string, MFT_REF> names;
};

// A name that cannot be converted is left out and the listing goes on; OpenListed then finds that
// file by its path.
int CollectName(void* dirent, const ntfschar* name, const int length, const int type, const s64, const MFT_REF mref,
                const unsigned) {
    if (type == FILE_NAME_DOS) return 0;  // the short alias of a name listed as well
    char* text = nullptr;
    if (ntfs_ucstombs(name, length, &text, 0) < 0 || !text) return 0;
    static_cast<FolderNames*>(dirent)->names.emplace(text, mref);
    std::free(text);
    return 0;
}

// The file at `path` below the folder listed in *names; by its path when the listing does not
// name it.
Inode OpenListed(ntfs_volume* volume, const FolderNames& listed, const QString& path) {
    // Opening by record number saves resolving the path from the root for each file. A record that
    // does not open falls through to the path as well.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto found = listed.names.find(name.toUtf8().toStdString());
    if (found != listed.names.end())
        if (ntfs_inode* inode = ntfs_inode_open(volume, MREF(found->second))) return Inode(inode);
    return Open(volume, path);
}

// Where the bytes of a plain non-resident attribute lie, in order; false when it is to be read
// through the library.
bool PiecesOf(ntfs_volume* volume, ntfs_attr* data, std::vector<std::pair<s64, s64>>* pieces) {
    // In these cases the clusters do not hold the file's bytes as a reader sees them. Past
    // initialized_size, for example, NTFS reads zeros whatever lies on the disk. The last two
    // tests load the full run list, which the loop below needs.
    if (!NAttrNonResident(data) || NAttrCompressed(data) || NAttrEncrypted(data) || NAttrSparse(data) ||
        data->initialized_size != data->data_size || ntfs_attr_map_whole_runlist(data) != 0 || !data->rl)
        return false;
    s64 left = data->data_size;
    VCN next = 0;
    // A run of length 0 ends the list. A negative lcn is a hole or an unmapped run, and a vcn
    // other than the expected one is a gap; neither can be read from the device.
    for (const runlist_element* run = data->rl; left > 0 && run->length; ++run) {
        if (run->lcn < 0 || run->vcn != next) return false;
        // The last run is cut to the data size: with 4096-byte clusters, 10000 bytes in runs of 2
        // and 1 clusters give pieces of 8192 and 1808 bytes.
        const s64 bytes = std::min<s64>(left, run->length << volume->cluster_size_bits);
        pieces->emplace_back(run->lcn << volume->cluster_size_bits, bytes);
        left -= bytes;
        next = run->vcn + run->length;
    }
    return left == 0;
}

}  // namespace

bool HashNtfsFiles(ntfs_volume* volume, const std::vector<FolderEntry>& entries, const QString& into,
                   std::map<QString, QByteArray>* hashes, QString* why) {
    // Each folder listed once; the files opened and mapped a batch at a time, then their data
    // read in stretches.
    constexpr size_t kBatchFiles = 1024;
    std::map<QString, FolderNames> folders;
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    CFileHash hash;
    std::vector<ReadBackFile> files;
    // Points into entries, in step with files: named[i] is the entry of files[i].
    std::vector<const FolderEntry*> named;
    // Hashes the files gathered so far and empties both lists, which closes their inodes and
    // attributes. This bounds how many are open at one time.
    auto hashBatch = [&]() {
        StretchReader reader(volume, files);
        for (size_t i = 0; i < files.size(); ++i) {
            ntfs_attr* data = files[i].data.get();
            bool read = true;
            // An empty file has no pieces and takes the other branch, where its loop does not run,
            // so it gets the hash of no bytes.
            if (!files[i].pieces.empty()) {
                for (const auto& [offset, bytes] : files[i].pieces)
                    for (s64 at = 0; read && at < bytes;) {
                        s64 got = 0;
                        const char* piece = reader.Bytes(offset + at, std::min<s64>(kChunk, bytes - at), &got);
                        read = piece != nullptr;
                        if (read) hash.Add(piece, size_t(got));
                        at += got;
                    }
            } else {
                for (s64 at = 0; read && at < data->data_size;) {
                    const s64 got =
                        ntfs_attr_pread(data, at, std::min<s64>(kChunk, data->data_size - at), buffer.data());
                    read = got > 0;
                    if (read) hash.Add(buffer.data(), size_t(got));
                    at += got;
                }
            }
            if (!read) {
                if (why) *why = Failed(QStringLiteral("cannot read"), named[i]->path);
                return false;
            }
            (*hashes)[named[i]->path] = hash.Hex();
        }
        files.clear();
        named.clear();
        return true;
    };
    for (const FolderEntry& entry : entries) {
        if (entry.folder) continue;
        const QString path = Join(into, entry.path);
        // "/a/x.txt" gives "/a". For "/x.txt" the slash is at 0, and the minimum of 1 keeps "/" as
        // the folder.
        const QString folder = path.left(std::max(1, int(path.lastIndexOf(QLatin1Char('/')))));
        auto listed = folders.find(folder);
        if (listed == folders.end()) {
            listed = folders.emplace(folder, FolderNames()).first;
            s64 position = 0;
            // A folder that cannot be opened or listed is no failure yet: its names stay missing
            // and its files are tried by path.
            if (Inode dir = Open(volume, folder)) ntfs_readdir(dir.get(), &position, &listed->second, CollectName);
        }
        ReadBackFile file;
        file.inode = OpenListed(volume, listed->second, path);
        file.data.reset(file.inode ? ntfs_attr_open(file.inode.get(), AT_DATA, AT_UNNAMED, 0) : nullptr);
        if (!file.data) {
            if (why) *why = Failed(QStringLiteral("cannot open"), entry.path);
            return false;
        }
        // PiecesOf may have added some pieces before it gave up; left in place, they would be
        // hashed as if they were the whole file.
        if (!PiecesOf(volume, file.data.get(), &file.pieces)) file.pieces.clear();
        files.push_back(std::move(file));
        named.push_back(&entry);
        if (files.size() == kBatchFiles && !hashBatch()) return false;
    }
    // Takes the files left over from the last full batch; with none left it succeeds at once.
    return hashBatch();
}

}  // namespace copyfiles
