#include "CConvertPartitionPendingOperation.h"

#include <QDir>

#include "CBatchedRangeDevice.h"
#include "CPartitionWrite.h"
#include "ConvertStaging.h"
#include "DiskTableWrites.h"
#include "DiskWriter.h"
#include "FatFileSource.h"
#include "FileSource.h"
#include "FolderFiles.h"
#include "InPlaceProof.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "NtfsFileWriter.h"
#include "NtfsOverFat.h"
#include "SoundnessGate.h"
#include "StagingFolder.h"
#include "UnusedSpace.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/fs/CFileSystemMaker.h"
#include "writer/fs/RangeProbe.h"
#include "writer/scratch/CScratchImage.h"
#include "writer/range/CProtectedRange.h"

namespace panelhost {

namespace {

QString MiB(int64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

InPlaceSeam& Seam() {
    static InPlaceSeam seam;
    return seam;
}

}  // namespace

void SetInPlaceSeamForTests(InPlaceSeam seam) { Seam() = std::move(seam); }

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
    if (const int blocked = CPartitionWrite::RefuseBlockedDisk(at.diskNumber)) return blocked;
    if (const int refused = RefuseUnsound({at.diskNumber, at.offset, at.length, FileSystemOf(m_targetItem)}))
        return refused;
    // The files stay where they lie: the room is for the record and the few files in NTFS's way,
    // which are known once NTFS is made on scratch.
    const ConvertStaging staging = StagingFor(write.Range().diskNumber, m_usedBytes, QStringLiteral(".to-ntfs"), 0);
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
        copyfiles::CFatSource fat(&range);
        std::vector<copyfiles::FolderEntry> entries;
        if (!fat.List(&entries, &why))
            return write.Fail(kFailConversion, tr("The files of the FAT file system cannot be read: %1").arg(why));
        // NTFS clusters on FAT's cluster boundaries, so that each file's clusters can stay NTFS's.
        const uint32_t cluster = NtfsClusterForFat(fat.DataAt(), fat.ClusterBytes(), at.sectorSize);
        if (cluster == 0)
            return write.Fail(kFailConversion, tr("The FAT file system's clusters do not lie on sector boundaries."));

        // The MBR type follows the file system: the table sectors are saved with the format's.
        const bool mbr = DiskTypeOf(m_affectedItem) & devmodel::kDiskMbr;
        if (mbr && !write.ProtectTable(range)) return write.Fail(kFailRecord, tr("The write record cannot be kept."));
        // What the FAT file system left free is recorded without its old bytes.
        copyfiles::MarkFreeSpaceUnused(range, FileSystemOf(m_targetItem), at.length);
        inplace::FileSystemSpec spec = write.Spec(devmodel::kFsNtfs, LabelOf(m_affectedItem));
        spec.clusterBytes = cluster;
        inplace::CFileSystemMaker maker(spec, write.Step(300, 400));

        // Once NTFS is made on scratch: the files whose clusters meet NTFS's own bytes are copied
        // out; every file is read once here and hashed. Those left where they lie are hashed at
        // their clusters, which no write of the conversion may meet from then on: the finished
        // NTFS serves them as hashed once it maps them onto those clusters (read back in full
        // are only the files written anew).
        std::vector<FileInPlace> inPlace;
        std::vector<copyfiles::FolderEntry> copied;  // the folders and the files copied out
        std::map<QString, QByteArray> before, after;
        QString refusal;
        maker.BeforeWriting([&](const inplace::CScratchImage& scratch) -> int {
            // NTFS's own bytes, and the old signatures the format clears.
            std::vector<ByteRun> own, cleared;
            for (const inplace::FoundSignature& old :
                 inplace::FindSignatures(range.Access().Fd(), at.offset, at.length))
                cleared.push_back({old.at, old.length});
            if (!NtfsOwnBytes(scratch, cluster, std::move(cleared), &own, &refusal)) return kFailConversion;
            int64_t copiedBytes = 0;
            std::vector<std::pair<uint64_t, uint64_t>> extents;
            for (const copyfiles::FolderEntry& entry : entries) {
                FileInPlace file{entry, {}};
                if (!entry.folder && !fat.Extents(entry, &extents, &refusal)) return kFailConversion;
                bool meets = entry.folder || extents.empty();
                for (const auto& [offset, length] : extents) {
                    file.runs.push_back({offset, length});
                    meets = meets || Meets(own, offset, length);
                }
                if (meets) {
                    copied.push_back(entry);
                    copiedBytes += entry.bytes;
                } else {
                    inPlace.push_back(std::move(file));
                }
            }
            // The copies, the record's old bytes of them and of FAT's own structures.
            const int64_t needed = 2 * copiedBytes + int64_t(fat.DataAt()) + staging.needed;
            if (staging.available < needed) {
                refusal = tr("Converting to NTFS needs %1 MiB free beside the disk image for the partition's "
                             "files; %2 MiB are free.")
                              .arg(MiB(needed), MiB(staging.available));
                return kFailConversion;
            }
            CLogWriter::Log(
                "PanelHost: converting to NTFS with %u-byte clusters; %d of %d files copied out (%lld bytes)", cluster,
                int(copied.size()), int(entries.size()), (long long)copiedBytes);
            range.Access().WatchWrites(ClustersOf(inPlace, cluster));
            if (!copyfiles::ExportToFolder(fat, copied, files, &before, &refusal)) return kFailConversion;
            for (const FileInPlace& file : inPlace)
                if (!HashWhereItLies(range.Access(), file, &before[file.entry.path], &refusal)) return kFailConversion;
            return 0;
        });
        if (int made = maker.Format(range)) {
            if (!refusal.isEmpty()) return write.Fail(made, refusal);  // nothing was written
            return fail(made, tr("The partition cannot be formatted as NTFS."));
        }
        write.Progress(500);

        const int64_t total = std::max<int64_t>(1, copyfiles::FileBytes(copied));
        {
            copyfiles::CBatchedRangeDevice device(range);
            inplace::CNtfsVolume volume;
            if (!volume.Mount(&device, true))
                return fail(kFailConversion, tr("The new NTFS file system cannot be opened."));
            // The files' clusters are taken first: nothing made later may be given them.
            bool made = ClaimClusters(volume.Volume(), inPlace, &why);
            copyfiles::CFolderSource source(files);
            std::map<QString, QByteArray> staged;
            made = made && copyfiles::WriteFolderToNtfs(
                               volume.Volume(), source, copied, QString(),
                               [&](int64_t bytes) { write.Progress(500 + int(200 * bytes / total)); }, &staged, &why);
            for (size_t i = 0; made && i < inPlace.size(); ++i)
                made = MakeFileOverClusters(volume.Volume(), inPlace[i], &why);
            if (made && Seam()) Seam()(volume.Volume(), inPlace);
            if (!made) {
                volume.Unmount();
                return fail(kFailConversion, tr("The files cannot be written to the NTFS file system: %1").arg(why));
            }
            if (!volume.Unmount() || !device.Flush())
                return fail(kFailDiskWrite, tr("The NTFS file system cannot be written."));
            write.Progress(700);
            // Read afresh from the disk: the files written anew in full, those left in place by
            // their mapping.
            made = volume.Mount(&device, false) &&
                   copyfiles::HashNtfsFiles(volume.Volume(), copied, QString(), &after, &why);
            for (size_t i = 0; made && i < inPlace.size(); ++i) {
                made = ServedFromItsClusters(volume.Volume(), inPlace[i], &why);
                if (made) after[inPlace[i].entry.path] = before[inPlace[i].entry.path];
            }
            volume.Unmount();
            if (!made)
                return fail(kFailVerify, tr("The files cannot be read back from the NTFS file system: %1").arg(why));
        }
        if (const uint64_t into = range.Access().WatchedBytesWritten())
            return fail(kFailVerify, tr("The conversion wrote %1 bytes into the clusters of files it left where "
                                        "they lie.")
                                         .arg(into));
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
