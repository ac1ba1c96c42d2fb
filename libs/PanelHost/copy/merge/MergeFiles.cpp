#include "MergeFiles.h"

#include <memory>

#include "CBatchedRangeDevice.h"
#include "DeviceItems.h"
#include "ExtFiles.h"
#include "FileHash.h"
#include "FatFileSource.h"
#include "FatFileWriter.h"
#include "NtfsFileExport.h"
#include "NtfsFileWriter.h"
#include "UnusedSpace.h"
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

namespace {

// The files of the file system in a range, read where they lie.
class OpenSource {
public:
    bool Open(int fileSystem, const inplace::PartitionRange& range, QString* why) {
        if (!m_device.Open(range)) return Fail(QStringLiteral("the partition cannot be opened"), why);
        if (IsFat(fileSystem)) {
            m_source = std::make_unique<CFatSource>(&m_device);
            return true;
        }
        if (IsExt(fileSystem)) {
            m_ext = std::make_unique<ExtOpen>(&m_device, false);
            if (!m_ext->Fs())
                return Fail(QStringLiteral("the ext file system cannot be opened: %1").arg(m_ext->Why()), why);
            m_source = std::make_unique<CExtSource>(m_ext->Fs());
            return true;
        }
        if (fileSystem == devmodel::kFsNtfs) {
            if (!m_ntfs.Mount(&m_device, false))
                return Fail(QStringLiteral("the NTFS file system cannot be opened"), why);
            m_source = std::make_unique<CNtfsSource>(m_ntfs.Volume());
            return true;
        }
        return Fail(QStringLiteral("the files of this file system cannot be read"), why);
    }
    IFileSource& Source() { return *m_source; }

private:
    static bool Fail(const QString& reason, QString* why) {
        *why = reason;
        return false;
    }
    inplace::CReadOnlyRange m_device;
    std::unique_ptr<ExtOpen> m_ext;
    inplace::CNtfsVolume m_ntfs;
    std::unique_ptr<IFileSource> m_source;
};

}  // namespace

bool CountPartitionFiles(int fromFileSystem, const inplace::PartitionRange& from, int64_t* bytes, QString* why) {
    OpenSource opened;
    std::vector<FolderEntry> entries;
    if (!opened.Open(fromFileSystem, from, why) || !opened.Source().List(&entries, why)) return false;
    *bytes = FileBytes(entries);
    return true;
}

bool CopyPartitionFiles(int fromFileSystem, const inplace::PartitionRange& from, int intoFileSystem, uint64_t intoBytes,
                        inplace::CProtectedRange& range, const QString& into, const std::function<void(int)>& progress,
                        FileCopyResult* result, QString* why) {
    OpenSource opened;
    if (!opened.Open(fromFileSystem, from, why)) return false;
    std::vector<FolderEntry> entries;
    if (!opened.Source().List(&entries, why)) return false;
    result->bytes = FileBytes(entries);
    const int64_t total = std::max<int64_t>(1, result->bytes);
    const CopyProgress written = [&](int64_t bytes) {
        if (progress) progress(int(900 * bytes / total));
    };
    // The target's free blocks, which the files go into, are recorded without their old bytes.
    MarkFreeSpaceUnused(range, intoFileSystem, intoBytes);
    if (IsFat(intoFileSystem))
        return WriteFolderToFat(range, opened.Source(), entries, into, written, &result->before, why) &&
               HashFatFiles(range, entries, into, &result->after, why);
    CBatchedRangeDevice device(range);
    if (IsExt(intoFileSystem)) {
        {
            ExtOpen ext(&device, true);
            if (!ext.Fs()) {
                *why = QStringLiteral("the ext file system cannot be opened for writing: %1").arg(ext.Why());
                return false;
            }
            if (!WriteFolderToExt(ext.Fs(), opened.Source(), entries, into, written, &result->before, why))
                return false;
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
        return HashExtFiles(ext.Fs(), entries, into, &result->after, why);
    }
    if (intoFileSystem == devmodel::kFsNtfs) {
        inplace::CNtfsVolume volume;
        if (!volume.Mount(&device, true)) {
            *why = QStringLiteral("the NTFS file system cannot be opened for writing");
            return false;
        }
        if (!WriteFolderToNtfs(volume.Volume(), opened.Source(), entries, into, written, &result->before, why)) {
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
        return HashNtfsFiles(volume.Volume(), entries, into, &result->after, why);
    }
    *why = QStringLiteral("files cannot be written into this file system");
    return false;
}

}  // namespace copyfiles
