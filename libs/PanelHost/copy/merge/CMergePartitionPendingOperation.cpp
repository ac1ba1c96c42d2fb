#include "CMergePartitionPendingOperation.h"

#include "CPartitionWrite.h"
#include "ConvertStaging.h"
#include "DiskTableWrites.h"
#include "DiskWriter.h"
#include "CMoveResizeEngine.h"
#include "FolderFiles.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "MergeFiles.h"
#include "SoundnessGate.h"
#include "writer/range/CProtectedRange.h"

namespace panelhost {

namespace {

QString MiB(int64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

CMergePartitionPendingOperation::CMergePartitionPendingOperation(IManager* source, IManager* target,
                                                                 IManagerItem* first, IManagerItem* merged,
                                                                 const MergeSides& sides, const QString& folder)
    : CPanelPendingOperation(4123, source, target, first, merged), m_sides(sides), m_folder(folder) {
    SetText("Merge", "Merge partitions");
}

int CMergePartitionPendingOperation::Execute(MomProgressCallback progress, void* user) {
    CPartitionWrite write(GetName(), m_affectedItem, progress, user);
    if (!write.IsValid()) return kFailDiskWrite;
    const inplace::PartitionRange grown = write.Range();
    if (const int blocked = CPartitionWrite::RefuseBlockedDisk(grown.diskNumber)) return blocked;
    inplace::PartitionRange second;
    if (!inplace::MakePartitionRange(grown.diskNumber, uint64_t(m_sides.secondStart), uint64_t(m_sides.secondSectors),
                                     &second))
        return kFailDiskWrite;
    const FileSystemAt firstAt{grown.diskNumber, grown.offset, uint64_t(m_sides.firstSectors) * grown.sectorSize,
                               m_sides.firstFileSystem};
    for (const FileSystemAt& side :
         {firstAt, FileSystemAt{second.diskNumber, second.offset, second.length, m_sides.secondFileSystem}})
        if (const int refused = RefuseUnsound(side)) return refused;
    // Beside the disk: the write record only (the files go straight from one side to the other).
    const ConvertStaging staging = StagingFor(grown.diskNumber, m_sides.secondUsedBytes, QStringLiteral(".merge"), 0);
    if (!staging.Enough())
        return write.Fail(kFailConversion, tr("Merging needs %1 MiB free beside the disk image for its write "
                                              "record; %2 MiB are free.")
                                               .arg(MiB(staging.needed), MiB(staging.available)));
    write.Progress(0);
    QString why;
    const int result = [&]() -> int {
        inplace::CProtectedRange range;
        if (int opened = write.Open(range)) return opened;
        // Nothing is on the disk yet when this fails; afterwards every write goes back.
        auto fail = [&](int code, const QString& reason) {
            if (!range.RollBack()) CLogWriter::Log("PanelHost: the merge could not be undone; the next start does");
            return write.Fail(code, reason);
        };
        if (!write.ProtectTable(range)) {
            range.Finish();
            return write.Fail(kFailRecord, tr("The write record cannot be kept."));
        }
        copyfiles::FileCopyResult copied;
        if (!copyfiles::CopyPartitionFiles(m_sides.secondFileSystem, second, m_sides.firstFileSystem, firstAt.length,
                                           range, m_folder, write.Step(0, 700), &copied, &why))
            return fail(kFailConversion, tr("The files cannot be copied into the first partition: %1").arg(why));
        if (copied.after != copied.before)
            return fail(kFailVerify, tr("A file read back from the first partition differs from the original."));
        if (const QString finding = UnsoundResult(firstAt); !finding.isEmpty())
            return fail(kFailUnsoundResult, PutBackText(firstAt, finding));
        // The table without the second partition, the first still at its old size: the model's
        // partition is given its old extent for the write and its merged one back after.
        auto* extent = Facet<IPartitionExtentEditor>(m_affectedItem);
        auto* entry = Facet<IPartitionEntry>(m_affectedItem);
        if (!extent || !entry) return fail(kFailTableWrite, tr("The merged partition is not in the plan."));
        const int64_t start = entry->GetStartSector(), mergedSectors = entry->GetSectorCount();
        if (!extent->SetExtent(start, m_sides.firstSectors))
            return fail(kFailTableWrite, tr("The merged partition is not in the plan."));
        int done = range.ProtectQueued() ? WriteDiskTable(m_affectedItem) : kFailRecord;
        if (done == 0) done = CPartitionWrite(GetName(), m_affectedItem, nullptr, nullptr).VerifyTableEntry();
        const bool restored = extent->SetExtent(start, mergedSectors);
        if (done != 0) return fail(done, CPartitionWrite::TakeFailureReason());
        if (!restored) CLogWriter::Log("PanelHost: the merged partition's extent could not be set back in the model");
        write.Progress(750);
        if (m_sides.secondLetter) SetDriveLetterAt(second.diskNumber, int64_t(second.offset), 0);

        // The first partition over both and its file system grown, by the move engine: its journal
        // lets the next start finish a run that was killed. The record goes only once that journal
        // lies beside the disk, so that a kill between the two leaves one of them to the next start.
        moveresize::MoveResizeRequest grow;
        grow.diskNumber = grown.diskNumber;
        grow.fileSystem = m_sides.firstFileSystem;
        grow.oldStart = grow.newStart = start;
        grow.oldCount = m_sides.firstSectors;
        grow.newCount = mergedSectors;
        const std::function<void(int)> growing = write.Step(750, 980);
        moveresize::CMoveResizeEngine engine([&growing](int percent) { growing(percent * 10); });
        bool recordEnded = false;
        const int grew = engine.Run(grow, [&] {
            range.Finish();
            recordEnded = true;
        });
        // A grow refused before its journal was written: the files are in all the same.
        if (!recordEnded) range.Finish();
        write.ForgetVolumeHints();
        if (grew != 0)
            return write.Fail(grew, tr("The second partition's files are in the first, but the first could not be "
                                       "grown over the second's space: it keeps its size, and the space is "
                                       "unallocated."));
        done = write.VerifyTableEntry();
        return done != 0 ? done : write.VerifyContent();
    }();
    if (result == 0) write.Progress(1000);
    return result;
}

}  // namespace panelhost
