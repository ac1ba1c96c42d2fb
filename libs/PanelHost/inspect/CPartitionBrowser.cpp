/*
 * Lists the folders of FAT, ext and NTFS partitions in one common entry form. Open maps the file
 * system code to a kind, opens the partition's range read-only and prepares what that kind needs;
 * List then branches on the stored kind and sorts the result. FAT folders come from parsing the
 * text output of mdir, ext ones from a libext2fs callback and NTFS ones from ListNtfsFolder. The
 * handles stay open in Private between calls.
 */
#include "CPartitionBrowser.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include "DeviceItems.h"
#include "writer/device/CExt2RangeName.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/CRangeAccess.h"
#include "writer/tools/CToolRunner.h"
#include "NtfsFolderReader.h"

namespace panelhost {

namespace {
enum class Kind { None, Fat, Ext, Ntfs };

// CanBrowse and Open both go through this mapping, so what is offered and what is opened agree.
Kind KindOf(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return Kind::Fat;
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return Kind::Ext;
    case devmodel::kFsNtfs:
        return Kind::Ntfs;
    default:
        return Kind::None;
    }
}

void Sort(QVector<CPartitionBrowser::Entry>* entries) {
    // Names that differ only in case compare as equal, and std::sort leaves their order open.
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
}

struct ExtListing {
    ext2_filsys fs;
    QVector<CPartitionBrowser::Entry>* entries;
};

// Called by ext2fs_dir_iterate2 for each directory entry; returning 0 continues the walk. The name
// is not null-terminated on disk, so its length is passed along.
int ExtFill(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* context) {
    auto* listing = static_cast<ExtListing*>(context);
    const int length = ext2fs_dirent_name_len(dirent);
    const QString name = QString::fromUtf8(dirent->name, length);
    if (name == "." || name == ".." || name == "lost+found") return 0;
    CPartitionBrowser::Entry entry;
    entry.name = name;
    ext2_inode inode{};
    // An entry whose inode cannot be read is still listed, as a file of size 0 without a date.
    if (ext2fs_read_inode(listing->fs, dirent->inode, &inode) == 0) {
        entry.folder = LINUX_S_ISDIR(inode.i_mode);
        if (!entry.folder) entry.size = int64_t(EXT2_I_SIZE(&inode));
        entry.modified = QDateTime::fromSecsSinceEpoch(inode.i_mtime, Qt::UTC);
    }
    listing->entries->append(entry);
    return 0;
}

// One line of mdir's listing: short name, extension, size or <DIR>, date, time, long name.
const QRegularExpression& MdirLine() {
    // For example, "README   TXT   1234 2024-01-05  9:07" gives the name parts README and TXT, the
    // size 1234, the date, the time and an empty long name.
    static const QRegularExpression line(
        QStringLiteral("^(\\S+)(?: +(\\S{1,3}))? +(<DIR>|\\d+) +(\\d{4}-\\d\\d-\\d\\d) +(\\d{1,2}:\\d\\d) ?(.*)$"));
    return line;
}
}  // namespace

// The destructor's body runs before the members are destroyed, so the ext file system is closed
// while extName and device still exist. Members go in reverse order, so ntfs, declared last, is
// destroyed before the device it was mounted on. Keep that order.
struct CPartitionBrowser::Private {
    Kind kind = Kind::None;
    inplace::PartitionRange range;
    inplace::CReadOnlyRange device;
    inplace::CRangeAccess disk;  // FAT: the disk for mtools
    std::unique_ptr<inplace::CExt2RangeName> extName;
    ext2_filsys ext = nullptr;
    inplace::CNtfsVolume ntfs;
    ~Private() {
        if (ext) ext2fs_close_free(&ext);
    }
};

CPartitionBrowser::CPartitionBrowser() : m_private(std::make_unique<Private>()) {}

CPartitionBrowser::~CPartitionBrowser() = default;

bool CPartitionBrowser::CanBrowse(int fileSystem) { return KindOf(fileSystem) != Kind::None; }

bool CPartitionBrowser::Open(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem) {
    Private& p = *m_private;
    p.kind = KindOf(fileSystem);
    if (p.kind == Kind::None) {
        m_error = QStringLiteral("this file system cannot be browsed");
        return false;
    }
    if (!inplace::MakePartitionRange(diskNumber, uint64_t(firstSector), uint64_t(sectors), &p.range) ||
        !p.device.Open(p.range)) {
        m_error = QStringLiteral("the disk cannot be read");
        return false;
    }
    switch (p.kind) {
    case Kind::Fat:
        if (!p.disk.Open(p.range, false)) {
            m_error = QStringLiteral("the disk cannot be read");
            return false;
        }
        return true;
    case Kind::Ext:
        // The library opens file systems by name, so the device is given one; it is kept in
        // Private because the open file system goes on using the device.
        p.extName = std::make_unique<inplace::CExt2RangeName>(&p.device);
        if (ext2fs_open2(p.extName->Name(), nullptr, EXT2_FLAG_64BITS, 0, 0, inplace::RangeIoManager(), &p.ext) != 0) {
            // Keeps the destructor from closing a handle that was never opened.
            p.ext = nullptr;
            m_error = QStringLiteral("the ext file system cannot be opened");
            return false;
        }
        return true;
    case Kind::Ntfs:
        if (!p.ntfs.Mount(&p.device, false)) {
            m_error = QStringLiteral("the NTFS file system cannot be opened");
            return false;
        }
        return true;
    case Kind::None:
        break;
    }
    return false;
}

bool CPartitionBrowser::List(const QString& path, QVector<Entry>* entries) {
    Private& p = *m_private;
    // A failed read may leave some unsorted entries behind, so callers must go by the return
    // value.
    entries->clear();
    const QByteArray where = (path.isEmpty() ? QStringLiteral("/") : path).toUtf8();
    switch (p.kind) {
    case Kind::Fat: {
        inplace::CToolRunner mdir(QStringLiteral("mdir"));
        // The image argument is the path, "@@" and the partition's byte offset, such as
        // "@@1048576"; "::" then names that image, giving "::/Docs". The descriptor is inherited
        // so that mdir can reach the disk, and -a includes hidden files.
        mdir.Arg("-a")
            .Arg("-i")
            .Arg(QStringLiteral("%1@@%2").arg(p.disk.ToolPath()).arg(p.range.offset))
            .Inherit(p.disk.Fd())
            .Env("MTOOLS_SKIP_CHECK", "1")
            .Arg("::" + QString::fromUtf8(where));
        if (!mdir.Run()) {
            m_error = QStringLiteral("mdir could not list the folder");
            return false;
        }
        for (const QString& line : mdir.Output().split('\n')) {
            const QRegularExpressionMatch m = MdirLine().match(line.trimmed().isEmpty() ? QString() : line);
            // Headings, totals and blank lines do not have the shape of an entry and are passed
            // over.
            if (!m.hasMatch()) continue;
            Entry entry;
            entry.folder = m.captured(3) == "<DIR>";
            entry.name = m.captured(6).trimmed();
            // Without a long name the short one is joined from its parts, README and TXT giving
            // "README.TXT".
            if (entry.name.isEmpty())
                entry.name = m.captured(2).isEmpty() ? m.captured(1) : m.captured(1) + '.' + m.captured(2);
            if (entry.name == "." || entry.name == "..") continue;
            if (!entry.folder) entry.size = m.captured(3).toLongLong();
            // HH needs two digits, so "9:07" is padded to "09:07". The text carries no time zone
            // and is taken as local time, while ext times are built as UTC.
            entry.modified = QDateTime::fromString(m.captured(4) + ' ' + m.captured(5).rightJustified(5, '0'),
                                                   QStringLiteral("yyyy-MM-dd HH:mm"));
            entries->append(entry);
        }
        break;
    }
    case Kind::Ext: {
        ext2_ino_t folder = 0;
        // Paths are resolved from the root inode; any lookup error is reported as a missing
        // folder.
        if (ext2fs_namei(p.ext, EXT2_ROOT_INO, EXT2_ROOT_INO, where.constData(), &folder) != 0) {
            m_error = QStringLiteral("no such folder");
            return false;
        }
        ExtListing listing{p.ext, entries};
        if (ext2fs_dir_iterate2(p.ext, folder, 0, nullptr, ExtFill, &listing) != 0) {
            m_error = QStringLiteral("the folder cannot be read");
            return false;
        }
        break;
    }
    case Kind::Ntfs: {
        if (!ListNtfsFolder(p.ntfs, where, entries, &m_error)) return false;
        break;
    }
    case Kind::None:
        return false;
    }
    Sort(entries);
    return true;
}

}  // namespace panelhost
