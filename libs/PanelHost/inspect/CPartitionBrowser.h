// CPartitionBrowser: reads the folders of a partition's file system where it lies in its disk
// image, for the explorer; it never writes. FAT through mtools (mdir on the disk, handed over as
// an inherited descriptor with the partition's offset), ext through libext2fs and NTFS through
// libntfs-3g, both on the partition's range opened read-only through the disk layer (the
// in-place library's devices). Paths are "/" and "/Folder/Sub". One thread at a time (the
// explorer's worker); Open before List.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

namespace panelhost {

class CPartitionBrowser {
public:
    struct Entry {
        QString name;
        bool folder = false;
        int64_t size = 0;  // bytes; 0 for folders
        QDateTime modified;
    };

    CPartitionBrowser();
    ~CPartitionBrowser();
    CPartitionBrowser(const CPartitionBrowser&) = delete;
    CPartitionBrowser& operator=(const CPartitionBrowser&) = delete;

    // The partition of `sectors` sectors from `firstSector` of disk `diskNumber`, holding the
    // file system of devmodel code `fileSystem`; false with Error() set.
    bool Open(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem);
    // The entries of the folder, folders first, each group by name; false with Error() set.
    bool List(const QString& path, QVector<Entry>* entries);
    QString Error() const { return m_error; }

    // Whether this build can browse the file system of devmodel code `fileSystem`.
    static bool CanBrowse(int fileSystem);

    struct Private;

private:
    std::unique_ptr<Private> m_private;
    QString m_error;
};

}  // namespace panelhost
