#include "CCopyJobPendingOperation.h"

#include <algorithm>

#include "AllocationReader.h"
#include "BootFilesCheck.h"
#include "CCopyJobRunner.h"
#include "CPartitionWrite.h"
#include "CopyFailureText.h"
#include "DiskWriter.h"
#include "FileSystemResize.h"
#include "SoundnessGate.h"
#include "platform/DiskTable.h"

namespace panelhost {

copyengine::CCopyJobRunner::Shrinker CopyShrinker() {
    return [](const std::string& path, int64_t length, int fileSystem, uint32_t sectorSize, int64_t newBytes) {
        return moveresize::ResizeFileSystemInFile(path, uint64_t(length), fileSystem, sectorSize, uint64_t(newBytes));
    };
}

int RunCopyJob(const copyengine::CopyJob& job) {
    copyengine::CCopyJobRunner runner(job);
    runner.SetShrinker(CopyShrinker());
    QString unsound;
    runner.SetCopyCheck([&unsound](const copyengine::PartitionCopy& copy, int targetDisk) {
        const FileSystemAt at{targetDisk, uint64_t(copy.targetOffset),
                              uint64_t(std::min(copy.sourceLength, copy.targetLength)), copy.fileSystem};
        const QString finding = UnsoundResult(at);
        if (!finding.isEmpty()) unsound = PutBackText(at, finding);
        return finding.toStdString();
    });
    const copyengine::CCopyJobRunner::Result result = runner.Run(nullptr);
    if (result == copyengine::CCopyJobRunner::kOk) return 0;
    if (result == copyengine::CCopyJobRunner::kCopyUnsound) return CPartitionWrite::Fail(kFailUnsoundResult, unsound);
    // What failed, in words, with what became of the copy's record.
    const QString why = copyengine::CopyFailureText(result, runner.Job().phase);
    switch (result) {
    case copyengine::CCopyJobRunner::kReadFailed:
        return CPartitionWrite::Fail(kFailDiskRead, why);
    case copyengine::CCopyJobRunner::kDiskChanged:
        return CPartitionWrite::Fail(kFailDiskChanged, why);
    default:
        return CPartitionWrite::Fail(kFailDiskWrite, why);
    }
}

int GrowCopies(const copyengine::CopyJob& job) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(job.targetDisk, &disk)) return kFailDiskWrite;
    for (const copyengine::PartitionCopy& copy : job.copies) {
        if (copy.targetLength <= copy.sourceLength || copy.fileSystem == copyengine::kRawContent ||
            !moveresize::CanResizeFileSystem(copy.fileSystem, disk.sectorSize))
            continue;
        const moveresize::FileSystemPlace place{job.targetDisk, uint64_t(copy.targetOffset),
                                                uint64_t(copy.sourceLength), copy.fileSystem};
        if (int grown = moveresize::ResizeFileSystem(place, uint64_t(copy.targetLength))) return grown;
    }
    return 0;
}

int CCopyJobPendingOperation::Execute(MomProgressCallback progress, void* user) {
    // Neither end may have a file beside it that the start could not take up.
    if (const int blocked = CPartitionWrite::RefuseBlockedDisk(m_job.targetDisk)) return blocked;
    for (const copyengine::PartitionCopy& copy : m_job.copies)
        if (const int blocked = CPartitionWrite::RefuseBlockedDisk(copy.sourceDisk)) return blocked;
    // Every source is checked where it lies before anything is written.
    for (const copyengine::PartitionCopy& copy : m_job.copies)
        if (const int refused = RefuseUnsound(
                {copy.sourceDisk, uint64_t(copy.sourceOffset), uint64_t(copy.sourceLength), copy.fileSystem}))
            return refused;
    // A migration's boot repair reads and changes files of the source's system: one it cannot
    // use stops the run here, before the target's first write.
    if (m_job.repairBoot && m_job.phase == copyengine::CopyJob::kPlanned && !m_job.copies.empty()) {
        const std::string refusal = copyengine::UnusableBootFile(m_job.copies.front().sourceDisk, m_job.boot);
        if (!refusal.empty()) return CPartitionWrite::Fail(kFailNotSupported, QString::fromStdString(refusal));
    }
    const int copied = RunCopyJob(m_job);
    if (copied != 0) return copied;
    const int grown = GrowCopies(m_job);
    if (grown == 0) return 0;
    CPartitionWrite note(GetName(), m_affectedItem, progress, user);
    return note.Fail(grown, tr("The copy is whole, but its file system could not be grown to fill its partition: it "
                               "keeps the size of its source."));
}

}  // namespace panelhost
