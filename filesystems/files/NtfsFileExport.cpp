/*
 * Walks the folders of an NTFS volume depth first through libntfs-3g and streams the unnamed data
 * of a chosen file to a sink. List starts ListFolderOf at the root folder, which fills the entries
 * and a map from path to MFT record number. Read finds its file through that map, so it serves
 * only paths from the latest List. The first item that cannot be carried over ends the walk with a
 * reason that names it. Failures of the library are told through errno, which Failed turns into
 * text.
 */
#include "NtfsFileExport.h"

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
// Read-only, hidden, system and archive: the bits NTFS shares with FAT.
constexpr uint32_t kDosAttributes = 0x27;

// One name of a folder, copied out of the ntfs_readdir callback so that the inodes are opened only
// once the folder has been listed and closed.
struct Child {
    QString name;
    u64 reference = 0;
    unsigned type = 0;
};

// Called by ntfs_readdir for each name in the folder; returning 0 lets the listing go on, also for
// the names left out.
int Collect(void* children, const ntfschar* name, const int length, const int nameType, const s64,
            const MFT_REF reference, const unsigned type) {
    // MREF drops the sequence number from the upper 16 bits of the reference, so the comparison is
    // with the bare record number.
    if (nameType == FILE_NAME_DOS || MREF(reference) < FILE_first_user) return 0;
    // The name's UTF-16 units as they are, a lone surrogate too: through UTF-8 it would come
    // out as another name.
    QString converted(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) converted[i] = QChar(le16_to_cpu(name[i]));
    // Without this, ListFolderOf would descend into the folder itself or back into its parent.
    if (converted != QLatin1String(".") && converted != QLatin1String(".."))
        static_cast<std::vector<Child>*>(children)->push_back({converted, MREF(reference), type});
    return 0;
}

// The three-argument arg() replaces the markers in one pass, so a "%1" within a file name stays as
// it is. The cause is errno as it stands at the call.
QString Failed(const QString& what, const QString& path) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The name of the inode's first named data stream ("" when it has none); false when its
// attributes cannot be walked.
bool NamedStream(ntfs_inode* inode, QString* stream) {
    ntfs_attr_search_ctx* context = ntfs_attr_get_search_ctx(inode, nullptr);
    if (!context) return false;
    int walked = 0;
    // A walk returns 0 for each attribute found. The loop stops at the first name, so *stream must
    // come in empty.
    while (stream->isEmpty() && !(walked = ntfs_attrs_walk(context))) {
        const ATTR_RECORD* attribute = context->attr;
        if (attribute->type != AT_DATA || attribute->name_length == 0) continue;
        char* text = nullptr;
        // The name lies inside the attribute record, name_offset bytes from its start.
        const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const char*>(attribute) +
                                                             le16_to_cpu(attribute->name_offset));
        // A name that cannot be converted still counts as a stream: "?" keeps the result from
        // looking like "none".
        if (ntfs_ucstombs(name, attribute->name_length, &text, 0) < 0) {
            *stream = QStringLiteral("?");
        } else {
            *stream = QString::fromUtf8(text);
            std::free(text);
        }
    }
    // ENOENT is how the walk reports that no attributes are left; another errno means that it
    // broke off. It is read before the context is released, which could change it.
    const bool ended = !stream->isEmpty() || errno == ENOENT;
    ntfs_attr_put_search_ctx(context);
    return ended;
}

// Appends a folder before its contents, the order WriteFolderToNtfs needs to find each parent
// already made. When it fails, *entries keeps what was listed so far.
bool ListFolderOf(ntfs_volume* volume, u64 folder, const QString& relative, bool everyStream,
                  std::vector<FolderEntry>* entries, std::map<QString, uint64_t>* records, QString* why) {
    std::vector<Child> children;
    {
        ntfs_inode* inode = ntfs_inode_open(volume, folder);
        s64 position = 0;
        const int listed = inode ? ntfs_readdir(inode, &position, &children, Collect) : -1;
        if (inode) ntfs_inode_close(inode);
        if (listed) {
            *why = Failed(QStringLiteral("cannot list"), relative);
            return false;
        }
    }
    for (const Child& child : children) {
        const QString path = relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name;
        if (child.type != NTFS_DT_DIR && child.type != NTFS_DT_REG) {
            *why = QStringLiteral("\"%1\" is a link or a special file, which cannot be carried over").arg(path);
            return false;
        }
        ntfs_inode* inode = ntfs_inode_open(volume, child.reference);
        if (!inode) {
            *why = Failed(QStringLiteral("cannot open"), path);
            return false;
        }
        // A reparse point (a link, a junction) listed as a file or folder is one all the same.
        QString carried;
        if (inode->flags & FILE_ATTR_REPARSE_POINT)
            carried = QStringLiteral("\"%1\" is a link or reparse point, which cannot be carried over").arg(path);
        else if (everyStream && (inode->flags & FILE_ATTR_ENCRYPTED))
            carried = QStringLiteral("\"%1\" is encrypted, and only Windows can read it").arg(path);
        QString stream;
        if (carried.isEmpty() && everyStream) {
            if (!NamedStream(inode, &stream))
                carried = Failed(QStringLiteral("cannot read the streams of"), path);
            else if (!stream.isEmpty())
                carried = QStringLiteral("\"%1\" holds the alternate data stream \"%2\", which cannot be carried over")
                              .arg(path, stream);
        }
        if (!carried.isEmpty()) {
            ntfs_inode_close(inode);
            *why = carried;
            return false;
        }
        // What is needed of the inode is copied out here, because it is closed before the entry is
        // stored and before the descent, so no folder stays open while its subfolders are walked.
        const FILE_ATTR_FLAGS flags = inode->flags;
        const struct timespec modified = ntfs2timespec(inode->last_data_change_time);
        // Fractions of a millisecond are dropped: 12 s and 345678901 ns give 12345.
        const int64_t ms = int64_t(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
        int64_t bytes = 0;
        bool ok = true;
        if (child.type == NTFS_DT_REG) {
            ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
            ok = data != nullptr;
            if (data) {
                bytes = data->data_size;
                ntfs_attr_close(data);
            }
        }
        ntfs_inode_close(inode);
        if (!ok) {
            *why = Failed(QStringLiteral("cannot open the data of"), path);
            return false;
        }
        // The flags are little-endian on disk and the mask is in CPU order, hence the conversion
        // first: 0x2021 leaves 0x21. A folder has 0 bytes.
        entries->push_back({path, child.type == NTFS_DT_DIR, bytes, ms, int(le32_to_cpu(flags) & kDosAttributes)});
        if (child.type == NTFS_DT_DIR) {
            if (!ListFolderOf(volume, child.reference, path, everyStream, entries, records, why)) return false;
        } else {
            (*records)[path] = child.reference;
        }
    }
    return true;
}

}  // namespace

// Both results are cleared first, so a second call starts afresh. The reason goes through a local
// string because ListFolderOf writes to it unchecked, while the caller's why may be null.
bool CNtfsSource::List(std::vector<FolderEntry>* entries, QString* why) {
    entries->clear();
    m_records.clear();
    QString reason;
    const bool listed = ListFolderOf(m_volume, FILE_root, QString(), m_everyStream, entries, &m_records, &reason);
    if (!listed && why) *why = reason;
    return listed;
}

bool CNtfsSource::Read(const FolderEntry& entry, const ByteSink& sink, QString* why) {
    const auto found = m_records.find(entry.path);
    ntfs_inode* inode = found == m_records.end() ? nullptr : ntfs_inode_open(m_volume, found->second);
    ntfs_attr* data = inode ? ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0) : nullptr;
    bool ok = data != nullptr, refused = false;
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB; an empty one succeeds without a call of the
    // sink.
    for (s64 at = 0; ok && at < data->data_size;) {
        const s64 got = ntfs_attr_pread(data, at, std::min<s64>(kChunk, data->data_size - at), buffer.data());
        // Zero bytes before the end of the data count as a failure too; otherwise the loop would
        // never advance.
        ok = got > 0;
        if (ok && !sink(buffer.data(), size_t(got))) ok = false, refused = true;
        at += got;
    }
    // Where the sink refused (its write failed), the read did not: the sink's owner says why.
    const QString reason = ok || refused ? QString() : Failed(QStringLiteral("cannot read"), entry.path);
    if (data) ntfs_attr_close(data);
    if (inode) ntfs_inode_close(inode);
    // A reason the sink has already put into the same string is kept.
    if (!ok && why && why->isEmpty()) *why = reason;
    return ok;
}

}  // namespace copyfiles
