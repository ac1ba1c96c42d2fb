/*
 * Turns an NTFS folder into browser entries through libntfs-3g. ListNtfsFolder resolves the path
 * to an inode and passes a Listing to ntfs_readdir, which calls Fill for the names it finds; Fill
 * filters them and appends to the caller's vector. The vector is not cleared first, so a read that
 * fails midway leaves the entries gathered so far in it.
 */
#include "NtfsFolderReader.h"

#include "writer/device/CNtfsVolume.h"
// After the C++ headers (it undefines min and max).
#include "writer/device/NtfsHeaders.h"
extern "C" {
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/ntfstime.h>
}

namespace panelhost {

namespace {
struct Listing {
    ntfs_volume* volume;
    QVector<CPartitionBrowser::Entry>* entries;
    bool root;
};

int Fill(void* context, const ntfschar* name, const int length, const int nameType, const s64, const MFT_REF mref,
         const unsigned type) {
    auto* listing = static_cast<Listing*>(context);
    if (nameType == FILE_NAME_DOS) return 0;  // the short twin of a long name
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name), length);
    if (text == "." || text == "..") return 0;
    // Goes by the first character and only at the root; in other folders names starting with $ are
    // listed.
    if (listing->root && text.startsWith('$')) return 0;
    CPartitionBrowser::Entry entry;
    entry.name = text;
    entry.folder = type == NTFS_DT_DIR;
    // A file whose inode cannot be opened is still listed, only without its size and date.
    if (ntfs_inode* inode = ntfs_inode_open(listing->volume, MREF(mref))) {
        if (!entry.folder) entry.size = inode->data_size;
        const timespec when = ntfs2timespec(inode->last_data_change_time);
        entry.modified = QDateTime::fromSecsSinceEpoch(when.tv_sec, Qt::UTC);
        ntfs_inode_close(inode);
    }
    listing->entries->append(entry);
    // A non-zero result would end the directory walk early.
    return 0;
}
}  // namespace

bool ListNtfsFolder(inplace::CNtfsVolume& volume, const QByteArray& path, QVector<CPartitionBrowser::Entry>* entries,
                    QString* error) {
    ntfs_volume* mounted = volume.Volume();
    ntfs_inode* folder = mounted ? ntfs_pathname_to_inode(mounted, nullptr, path.constData()) : nullptr;
    if (!folder) {
        *error = QStringLiteral("no such folder");
        return false;
    }
    Listing listing{mounted, entries, path == "/"};
    s64 position = 0;
    const int result = ntfs_readdir(folder, &position, &listing, Fill);
    ntfs_inode_close(folder);
    if (result != 0) {
        *error = QStringLiteral("the folder cannot be read");
        return false;
    }
    return true;
}

}  // namespace panelhost
