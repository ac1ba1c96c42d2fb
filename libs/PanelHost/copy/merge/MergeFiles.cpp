#include "MergeFiles.h"

#include <QDir>

#include "CBatchedRangeDevice.h"
#include "DeviceItems.h"
#include "ExtFiles.h"
#include "FatFileExport.h"
#include "FatFileImport.h"
#include "NtfsFileExport.h"
#include "NtfsFileWriter.h"
#include "writer/device/CExt2RangeName.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/CProtectedRange.h"
#include "writer/range/CRangeAccess.h"

namespace copyfiles {

namespace {

bool IsFat(int fileSystem) {
    return fileSystem == devmodel::kFsFat12 || fileSystem == devmodel::kFsFat16 || fileSystem == devmodel::kFsFat32;
}
bool IsExt(int fileSystem) {
    return fileSystem == devmodel::kFsExt2 || fileSystem == devmodel::kFsExt3 || fileSystem == devmodel::kFsExt4;
}

// An ext file system opened through a range device; closed (flushing what libext2fs holds) by
// Close or when the object goes.
class ExtOpen {
public:
    ExtOpen(inplace::IRangeDevice* device, bool writable) : m_name(device) {
        const int flags = EXT2_FLAG_64BITS | (writable ? EXT2_FLAG_RW : 0);
        m_error = ext2fs_open2(m_name.Name(), nullptr, flags, 0, 0, inplace::RangeIoManager(), &m_fs);
        if (!m_error && ext2fs_has_feature_journal_needs_recovery(m_fs->super))
            m_error = EXT2_ET_JOURNAL_UNSUPP_VERSION;
        if (!m_error) m_error = ext2fs_read_bitmaps(m_fs);
    }
    ~ExtOpen() { Close(); }
    ext2_filsys Fs() const { return m_error ? nullptr : m_fs; }
    QString Why() const { return QString::fromLocal8Bit(error_message(m_error)); }
    bool Close() {
        if (!m_fs) return true;
        const errcode_t closed = ext2fs_close_free(&m_fs);
        m_fs = nullptr;
        return closed == 0;
    }

private:
    inplace::CExt2RangeName m_name;
    ext2_filsys m_fs = nullptr;
    errcode_t m_error = 0;
};

}  // namespace

bool CanCopyFilesOutOf(int fileSystem) {
    return IsFat(fileSystem) || IsExt(fileSystem) || fileSystem == devmodel::kFsNtfs;
}

bool CanCopyFilesInto(int fileSystem) {
    return fileSystem == devmodel::kFsFat16 || fileSystem == devmodel::kFsFat32 || IsExt(fileSystem) ||
           fileSystem == devmodel::kFsNtfs;
}

bool ExportPartitionFiles(int fileSystem, const inplace::PartitionRange& range, const QString& folder, QString* why) {
    if (IsFat(fileSystem)) {
        inplace::CRangeAccess access;
        if (!access.Open(range, false)) {
            *why = QStringLiteral("the partition cannot be opened");
            return false;
        }
        return ExportFatFiles(access, folder, why);
    }
    inplace::CReadOnlyRange device;
    if (!device.Open(range)) {
        *why = QStringLiteral("the partition cannot be opened");
        return false;
    }
    if (IsExt(fileSystem)) {
        ExtOpen ext(&device, false);
        if (!ext.Fs()) {
            *why = QStringLiteral("the ext file system cannot be opened: %1").arg(ext.Why());
            return false;
        }
        return ExportExtFiles(ext.Fs(), folder, why);
    }
    if (fileSystem == devmodel::kFsNtfs) {
        inplace::CNtfsVolume volume;
        if (!volume.Mount(&device, false)) {
            *why = QStringLiteral("the NTFS file system cannot be opened");
            return false;
        }
        return ExportNtfsFiles(volume.Volume(), folder, why);
    }
    *why = QStringLiteral("the files of this file system cannot be read");
    return false;
}

bool ImportPartitionFiles(int fileSystem, inplace::CProtectedRange& range, const QString& root,
                          const std::vector<FolderEntry>& entries, const QString& into, const QString& scratch,
                          const std::function<void(int)>& progress, std::map<QString, QByteArray>* hashes,
                          QString* why) {
    const int64_t total = std::max<int64_t>(1, FileBytes(entries));
    const CopyProgress written = [&](int64_t bytes) {
        if (progress) progress(int(900 * bytes / total));
    };
    if (IsFat(fileSystem)) {
        QStringList topLevel;
        for (const FolderEntry& entry : entries)
            if (!entry.path.contains(QLatin1Char('/'))) topLevel << entry.path;
        if (!WriteFolderToFat(range, root, topLevel, into, why)) return false;
        if (progress) progress(900);
        // Read back: the new folder copied out beside the files it came from.
        if (!ExportFatFiles(range.Access(), scratch, why, into)) return false;
        return HashFolderFiles(scratch + QLatin1Char('/') + into, entries, hashes) ||
               (*why = QStringLiteral("a file is missing from the FAT file system's new folder"), false);
    }
    CBatchedRangeDevice device(range);
    if (IsExt(fileSystem)) {
        {
            ExtOpen ext(&device, true);
            if (!ext.Fs()) {
                *why = QStringLiteral("the ext file system cannot be opened for writing: %1").arg(ext.Why());
                return false;
            }
            if (!WriteFolderToExt(ext.Fs(), root, entries, into, written, why)) return false;
            if (!ext.Close() || !device.Flush()) {
                *why = QStringLiteral("the ext file system cannot be written");
                return false;
            }
        }
        ExtOpen ext(&device, false);
        if (!ext.Fs()) {
            *why = QStringLiteral("the ext file system cannot be opened again: %1").arg(ext.Why());
            return false;
        }
        return HashExtFiles(ext.Fs(), entries, into, hashes, why);
    }
    if (fileSystem == devmodel::kFsNtfs) {
        inplace::CNtfsVolume volume;
        if (!volume.Mount(&device, true)) {
            *why = QStringLiteral("the NTFS file system cannot be opened for writing");
            return false;
        }
        if (!WriteFolderToNtfs(volume.Volume(), root, entries, into, written, why)) {
            volume.Unmount();
            return false;
        }
        if (!volume.Unmount() || !device.Flush()) {
            *why = QStringLiteral("the NTFS file system cannot be written");
            return false;
        }
        if (!volume.Mount(&device, false)) {
            *why = QStringLiteral("the NTFS file system cannot be opened again");
            return false;
        }
        return HashNtfsFiles(volume.Volume(), entries, into, hashes, why);
    }
    *why = QStringLiteral("files cannot be written into this file system");
    return false;
}

}  // namespace copyfiles
