#include "CConvertPartitionPendingOperation.h"

#include <QDir>

#include "CBatchedRangeDevice.h"
#include "CPartitionWrite.h"
#include "ConvertStaging.h"
#include "DiskTableWrites.h"
#include "DiskWriter.h"
#include "FatFileExport.h"
#include "FolderFiles.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "NtfsFileWriter.h"
#include "SoundnessGate.h"
#include "StagingFolder.h"
#include "UnusedSpace.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/fs/CFileSystemMaker.h"
#include "writer/range/CProtectedRange.h"

namespace panelhost {

namespace {

QString MiB(int64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

CConvertPartitionPendingOperation::CConvertPartitionPendingOperation(IManager* source, IManager* target,
                                                                     IManagerItem* partition, IManagerItem* converted,
                                                                     int64_t usedBytes)
    : CPanelPendingOperation(4111, source, target, partition, converted), m_usedBytes(usedBytes) {
    SetText("Convert to NTFS", "Convert file system to NTFS");
}

int CConvertPartitionPendingOperation::Execute(MomProgressCallback progress, void* user) {
    CPartitionWrite write(GetName(), m_affectedItem, progress, user);
    if (!write.IsValid()) return kFailDiskWrite;
    const inplace::PartitionRange& at = write.Range();
    if (const int refused = RefuseUnsound({at.diskNumber, at.offset, at.length, FileSystemOf(m_targetItem)}))
        return refused;
    const ConvertStaging staging = StagingFor(write.Range().diskNumber, m_usedBytes);
    if (!staging.Enough())
        return write.Fail(kFailConversion,
                          tr("Converting to NTFS needs %1 MiB free beside the disk image for the partition's "
                             "files; %2 MiB are free.")
                              .arg(MiB(staging.needed), MiB(staging.available)));
    // The partition is opened first: while an earlier conversion's write record is still pending, the open
    // refuses, and the folder that may hold the only copy of that conversion's files is left as it is.
    inplace::CProtectedRange range;
    if (int opened = write.Open(range)) return opened;
    // Made fresh, never through a link planted beside the image.
    copyfiles::CStagingFolder folder;
    QString why;
    if (!folder.Make(staging.folder, &why)) return write.Fail(kFailConversion, why);
    write.Progress(0);

    const QString files = staging.folder + QStringLiteral("/files");
    bool keepFolder = false, undone = false;
    // After the format began: everything written goes back.
    auto fail = [&](int code, const QString& reason) {
        undone = true;
        if (!range.RollBack()) {
            keepFolder = true;
            CLogWriter::Log("PanelHost: the conversion could not be undone; the next start offers it");
        }
        return write.Fail(code, keepFolder
                                    ? reason + QLatin1Char(' ') + tr("The partition's files are kept in %1.").arg(files)
                                    : reason);
    };
    const int result = [&]() -> int {
        if (!QDir().mkdir(files)) return write.Fail(kFailConversion, tr("The folder %1 cannot be made.").arg(files));
        if (!copyfiles::ExportFatFiles(range.Access(), files, &why))
            return write.Fail(kFailConversion, tr("The files of the FAT file system cannot be read: %1").arg(why));
        // Each file is read once more, to be written into NTFS and hashed on the way.
        copyfiles::CFolderSource source(files);
        const std::vector<copyfiles::FolderEntry> entries = copyfiles::ListFolder(files);
        std::map<QString, QByteArray> before, after;
        write.Progress(300);

        // The MBR type follows the file system: the table sectors are saved with the format's.
        const bool mbr = DiskTypeOf(m_affectedItem) & devmodel::kDiskMbr;
        if (mbr && !write.ProtectTable(range)) return write.Fail(kFailRecord, tr("The write record cannot be kept."));
        // What the FAT file system left free is recorded without its old bytes.
        copyfiles::MarkFreeSpaceUnused(range, FileSystemOf(m_targetItem), at.length);
        inplace::CFileSystemMaker maker(write.Spec(devmodel::kFsNtfs, LabelOf(m_affectedItem)), write.Step(300, 400));
        if (int made = maker.Format(range)) return fail(made, tr("The partition cannot be formatted as NTFS."));

        const int64_t total = std::max<int64_t>(1, copyfiles::FileBytes(entries));
        {
            copyfiles::CBatchedRangeDevice device(range);
            inplace::CNtfsVolume volume;
            if (!volume.Mount(&device, true))
                return fail(kFailConversion, tr("The new NTFS file system cannot be opened."));
            const bool copied = copyfiles::WriteFolderToNtfs(
                volume.Volume(), source, entries, QString(),
                [&](int64_t bytes) { write.Progress(400 + int(450 * bytes / total)); }, &before, &why);
            if (!copied) {
                volume.Unmount();
                return fail(kFailConversion, tr("The files cannot be written to the NTFS file system: %1").arg(why));
            }
            if (!volume.Unmount() || !device.Flush())
                return fail(kFailDiskWrite, tr("The NTFS file system cannot be written."));
            if (!volume.Mount(&device, false) ||
                !copyfiles::HashNtfsFiles(volume.Volume(), entries, QString(), &after, &why))
                return fail(kFailVerify, tr("The files cannot be read back from the NTFS file system: %1").arg(why));
            volume.Unmount();
        }
        if (after != before)
            return fail(kFailVerify, tr("A file read back from the NTFS file system differs from the original."));
        const FileSystemAt made{at.diskNumber, at.offset, at.length, devmodel::kFsNtfs};
        if (const QString finding = UnsoundResult(made); !finding.isEmpty())
            return fail(kFailUnsoundResult, PutBackText(made, finding));
        write.Progress(900);
        int done = mbr ? (range.ProtectQueued() ? WriteDiskTable(m_affectedItem) : kFailRecord) : 0;
        if (done == 0) done = write.VerifyTableEntry();
        if (done == 0) done = write.VerifyContent();
        if (done != 0) return fail(done, CPartitionWrite::TakeFailureReason());
        range.Finish();
        write.ForgetVolumeHints();
        return 0;
    }();
    if (result != 0 && !undone) range.Finish();  // failed before anything was written
    if (keepFolder)
        folder.Keep();
    else if (!folder.Remove())
        CLogWriter::Log("PanelHost: the staging folder %s could not be removed", qPrintable(staging.folder));
    if (result == 0) write.Progress(1000);
    return result;
}

}  // namespace panelhost
