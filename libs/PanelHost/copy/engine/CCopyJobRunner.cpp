/*
 * Carries a planned copy job through its phases: clear the target's table, copy each partition,
 * check the copies, write the new table, set up the volumes, repair the boot files. The job itself
 * is the shared state: each step advances its phase and saves it to the journal, or leaves that to
 * the next save, so a run that was cut short enters at the phase last recorded. The new table is
 * written only after the copies are finished and checked. Each step therefore has to cope with
 * finding its own work already done.
 */
#include "CCopyJobRunner.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "AllocationReader.h"
#include "CDiskImage.h"
#include "CopyPlan.h"
#include "FileSystemIdentity.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"

namespace copyengine {

namespace {

// Compares place and identity: for GPT the type and partition GUIDs, for MBR the type byte and
// whether the partition is logical. Other fields may differ and the records still count as the
// same.
bool SameRecord(const platform::PartitionRecord& a, const platform::PartitionRecord& b, bool gpt) {
    if (a.startLba != b.startLba || a.sectorCount != b.sectorCount) return false;
    if (gpt) return a.typeGuid == b.typeGuid && a.partitionGuid == b.partitionGuid;
    return a.mbrType == b.mbrType && a.logical == b.logical;
}

// The volume of the table at a byte offset of a disk.
bool FindVolumeAt(int disk, int64_t offset, platform::VolumeRecord* volume) {
    // Matches on the exact start offset, so an offset inside a volume finds nothing; the caller's
    // record is then left untouched.
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (v.diskNumber == disk && int64_t(v.offset) == offset) {
            *volume = v;
            return true;
        }
    }
    return false;
}

// Forgets what a sidecar still says about a volume that once lay at the same place (only the
// keys it holds: each edit rewrites the sidecar).
bool ForgetStaleValues(const platform::VolumeRecord& v) {
    // Each key is paired with whether the volume's record holds a value for it. For UsedBytes a
    // zero counts as held, since only a negative number means there is none.
    const std::pair<const char*, bool> stale[] = {{"Letter", v.letter != 0},
                                                  {"MountPoints", !v.mountPoints.empty()},
                                                  {"Boot", v.boot},
                                                  {"System", v.system},
                                                  {"Offline", v.offline},
                                                  {"ReadOnly", v.readOnly},
                                                  {"Hidden", v.hidden},
                                                  {"Pagefile", v.pagefile},
                                                  {"Label", !v.label.empty()},
                                                  {"FileSystem", !v.fileSystem.empty()},
                                                  {"UsedBytes", v.usedBytes >= 0},
                                                  {"DriveType", v.driveType != 3}};
    for (const auto& [key, held] : stale)
        if (held && !platform::SetVolumeValue(v, key, std::string())) return false;
    // Reached only when every held key was handled; the first edit that fails ends the loop and
    // leaves the later keys as they were.
    return true;
}

}  // namespace

// Compares partitions index by index, so the same partitions listed in another order count as a
// different table. The disk's signature and GUID are not looked at; RecordIsThisJobs compares
// those itself.
bool SameTable(const platform::DiskLayout& a, const platform::DiskLayout& b) {
    if (a.style != b.style || a.partitions.size() != b.partitions.size()) return false;
    const bool gpt = a.style == PARTITION_STYLE_GPT;
    for (size_t i = 0; i < a.partitions.size(); ++i)
        if (!SameRecord(a.partitions[i], b.partitions[i], gpt)) return false;
    return true;
}

// Only raises a flag, which the range copiers are given through StopWhen. The steps outside a
// copier do not look at it, so a stop asked for during Publish or SetUpVolumes does not interrupt
// them.
void CCopyJobRunner::Stop() { m_stop = true; }

// Tells whether the record on disk belongs to this job, by kind, disk identity and final table. A
// run can fail before it saved anything, for example when Begin finds a changed table, and the
// record at that place may then be another job's, which must not be removed.
bool CCopyJobRunner::RecordIsThisJobs() const {
    CopyJob recorded;
    return CCopyJournal::Load(m_journal.Path(), &recorded) && recorded.kind == m_job.kind &&
           recorded.after.signature == m_job.after.signature && recorded.after.diskGuid == m_job.after.diskGuid &&
           SameTable(recorded.after, m_job.after);
}

// Keeps the reason, logs it and hands the result back, so that a step can end with a single
// return. Stopped runs pass through here too.
CCopyJobRunner::Result CCopyJobRunner::Fail(Result result, const std::string& why) {
    m_why = why;
    CLogWriter::Log("Copy (%s to disk %d): %s", m_job.kind.c_str(), m_job.targetDisk, why.c_str());
    return result;
}

// Writes the whole job, so whatever was changed in memory since the last save (phase, bytes done,
// fingerprint, GUIDs) is recorded together.
bool CCopyJobRunner::SaveRecord() { return m_journal.Save(m_job); }

CCopyJobRunner::Result CCopyJobRunner::Run(const Progress& progress) {
    // Two disks of the table may name one file: a copy between them would write over its own
    // source. Nothing is written then, not even the record.
    for (const PartitionCopy& copy : m_job.copies)
        if (copy.sourceDisk != m_job.targetDisk && platform::DisksShareFile(copy.sourceDisk, m_job.targetDisk))
            return Fail(kWriteFailed,
                        "the source disk " + std::to_string(copy.sourceDisk) + " and the target are one file");
    if (!m_journal.Attach(m_job.targetDisk)) return Fail(kWriteFailed, "the target disk is not in the disk table");
    // Every disk of the job, locked against other processes, in disk order.
    std::vector<int> disks{m_job.targetDisk};
    // With target 2 and two copies from disk 0 the list is {2, 0, 0}, sorted {0, 0, 2}, and {0, 2}
    // without repeats. Removing the repeats keeps a disk from being locked twice by this run; the
    // one order keeps two runs that share disks from taking them crosswise. The locks are held
    // until Run returns.
    for (const PartitionCopy& copy : m_job.copies) disks.push_back(copy.sourceDisk);
    std::sort(disks.begin(), disks.end());
    disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
    std::vector<std::unique_ptr<platform::DiskLock>> locks;
    for (int disk : disks) locks.push_back(std::make_unique<platform::DiskLock>(disk));

    CLogWriter::Log("Copy (%s to disk %d): from step %d", m_job.kind.c_str(), m_job.targetDisk, int(m_job.phase));
    Result result = kOk;
    // Each step that succeeds moves the phase on, which opens the next condition. A job loaded at
    // kCopied passes over the first two steps and starts with the check.
    if (m_job.phase == CopyJob::kPlanned) result = Begin();
    if (result == kOk && m_job.phase == CopyJob::kCleared) result = CopyPartitions(progress);
    // Runs before Publish, so a copy found unsound never gets into the target's table. A job
    // resumed at kCopied is checked again.
    if (result == kOk && m_job.phase == CopyJob::kCopied && m_check) {
        for (const PartitionCopy& copy : m_job.copies) {
            const std::string why = m_check(copy, m_job.targetDisk);
            if (why.empty()) continue;
            m_journal.Remove();
            return Fail(kCopyUnsound, why);
        }
    }
    if (result == kOk && m_job.phase == CopyJob::kCopied) result = Publish();
    if (result == kOk && m_job.phase == CopyJob::kPublished) result = SetUpVolumes();
    if (result == kOk && m_job.phase == CopyJob::kVolumesSet) result = m_job.repairBoot ? RepairBoot() : kOk;
    if (result != kOk) {
        // A run that failed is over: its record goes, so that the next start does not offer to
        // finish what fails again. A stopped run (or one killed) keeps it.
        if (result != kStopped && RecordIsThisJobs()) {
            m_journal.Remove();
            CLogWriter::Log("Copy (%s to disk %d): failed; its record is removed", m_job.kind.c_str(),
                            m_job.targetDisk);
        }
        return result;
    }
    // The record goes last: while any step is still open, a run that is killed leaves something to
    // resume from.
    m_journal.Remove();
    CLogWriter::Log("Copy (%s to disk %d): done", m_job.kind.c_str(), m_job.targetDisk);
    return kOk;
}

CCopyJobRunner::Result CCopyJobRunner::Begin() {
    CDiskImage target;
    std::string why;
    if (!target.Open(m_job.targetDisk, true, &why)) return Fail(kWriteFailed, why);
    platform::FileSectorDevice device(target.Fd(), target.SectorSize(), uint64_t(target.SizeBytes()));
    // A run cut short right after it cleared the target's table finds the empty table.
    platform::DiskLayout now;
    // Holds only for a job that clears its target and whose table on disk already equals the
    // cleared one; the comparison with the table from before the job is then passed over, as it
    // could no longer match.
    const bool cleared =
        m_job.clearTarget && platform::ReadDiskLayout(device, &now) == ERROR_SUCCESS && SameTable(now, m_job.cleared);
    if (!cleared && !platform::TableIsAsPlanned(device, &m_job.before))
        return Fail(kDiskChanged, "the target's table changed after the copy was planned");
    // Saved before the table is touched. A run killed after the clearing leaves a record at
    // kPlanned, and the next Begin recognizes the cleared table.
    if (!SaveRecord()) return Fail(kRecordFailed, "the record cannot be written");
    if (m_job.clearTarget && !cleared && platform::WriteDiskLayout(device, m_job.cleared) != ERROR_SUCCESS)
        return Fail(kWriteFailed, "the target's table cannot be cleared");
    // Recorded with the copies' first checkpoint: a job that starts again clears an empty table.
    m_job.phase = CopyJob::kCleared;
    return kOk;
}

CCopyJobRunner::Result CCopyJobRunner::CopyPartitions(const Progress& progress) {
    // The whole job's bytes, for the progress: what each copy's plan holds.
    int64_t total = 0;
    // Filled in the order of the job's copies, finished ones included, so that an index means the
    // same copy in both loops. The sizes are measured on the source, also for a copy that is
    // staged later.
    std::vector<int64_t> sizes;
    for (const PartitionCopy& copy : m_job.copies) {
        CDiskImage source;
        UsedMap map;
        std::string why;
        if (!source.Open(copy.sourceDisk, false, &why) ||
            !ReadUsedMap(source, copy.sourceOffset, copy.sourceLength, copy.fileSystem, &map, &why))
            return Fail(kReadFailed, why);
        sizes.push_back(map.UsedBytes());
        total += map.UsedBytes();
    }
    int64_t before = 0;
    for (size_t i = 0; i < m_job.copies.size(); ++i) {
        PartitionCopy& copy = m_job.copies[i];
        // A finished copy is not written again, but its bytes still count below. With copies of
        // 10, 20 and 5 GiB the total is 35, and the third reports from 30 on even when the first
        // two were finished by an earlier run.
        if (!copy.finished) {
            const Result r = CopyOne(copy, before, total, progress);
            if (r != kOk) return r;
        }
        before += sizes[i];
    }
    m_job.phase = CopyJob::kCopied;
    return SaveRecord() ? kOk : Fail(kRecordFailed, "the record cannot be written");
}

// Copies one partition, or resumes it at its last checkpoint. The argument has to be the element
// inside m_job.copies: its index, which names the staging file, is worked out from its address,
// and saving the job records the changes made to it here.
CCopyJobRunner::Result CCopyJobRunner::CopyOne(PartitionCopy& copy, int64_t before, int64_t total,
                                               const Progress& progress) {
    CDiskImage source, target;
    std::string why;
    if (!source.Open(copy.sourceDisk, false, &why)) return Fail(kReadFailed, why);
    if (!target.Open(m_job.targetDisk, true, &why)) return Fail(kWriteFailed, why);
    // Tested against the disks as they are now and before anything is written, since the job may
    // come from an earlier run's record.
    if (copy.targetOffset + copy.targetLength > target.SizeBytes() ||
        copy.sourceOffset + copy.sourceLength > source.SizeBytes())
        return Fail(kWriteFailed, "a copy lies outside its disk");
    UsedMap map;
    if (!ReadUsedMap(source, copy.sourceOffset, copy.sourceLength, copy.fileSystem, &map, &why))
        return Fail(kReadFailed, why);
    // A file system larger than its new partition is copied from its staged, shrunk copy.
    CDiskImage staged;
    const CDiskImage* from = &source;
    int64_t fromOffset = copy.sourceOffset;
    // What counts is the file system's size, not the source partition's. A 40 GiB file system in a
    // 50 GiB partition goes straight into 45 GiB; one of 50 GiB is staged and shrunk first.
    if (map.FileSystemBytes() > copy.targetLength) {
        const Result r = Stage(copy, size_t(&copy - m_job.copies.data()), source, map, &staged);
        if (r != kOk) return r;
        from = &staged;
        fromOffset = 0;
        map = UsedMap();
        // Shrinking may have moved data, so the source's map no longer applies. The staged file
        // holds the file system from byte 0.
        if (!ReadUsedMap(staged, 0, copy.targetLength, copy.fileSystem, &map, &why)) return Fail(kReadFailed, why);
    }
    if (map.FileSystemBytes() > copy.targetLength) return Fail(kWriteFailed, "the target is smaller than the copy");
    const std::vector<ByteExtent> plan = MakeCopyPlan(map);
    const std::string fingerprint = map.Fingerprint();
    // A source whose allocation changed since the copy began, or a copy whose last steps were
    // cut short, is copied again from the start.
    if (copy.fingerprint != fingerprint || copy.done >= PlanBytes(plan)) copy.done = 0;
    copy.fingerprint = fingerprint;  // recorded with the first checkpoint

    CRangeCopier copier(*from, fromOffset, target, copy.targetOffset);
    copier.StopWhen(&m_stop);
    // Only a copy that starts at 0 clears the head; a resumed one would lose what it already wrote
    // there. The smaller of the two lengths keeps the clearing inside a partition shorter than
    // kHeadBytes.
    if (copy.done == 0 && !copier.ClearHead(std::min(kHeadBytes, copy.targetLength)))
        return Fail(kWriteFailed, "the target cannot be written");
    bool recorded = true;
    const auto checkpoint = [&](int64_t done) {
        copy.done = done;
        // Once a save has failed the flag stays false, even if later saves succeed. SaveRecord
        // stands first so that it is still tried at each checkpoint.
        recorded = SaveRecord() && recorded;
    };
    const auto report = [&](int64_t done, int64_t) {
        if (progress) progress(before + done, total);
    };
    const CRangeCopier::Result r = copier.Run(plan, copy.done, checkpoint, report);
    // Counted before the result is looked at, so a stopped or failed run's bytes are included.
    m_written += copier.BytesWritten();
    if (!recorded) return Fail(kRecordFailed, "the record cannot be written");
    if (r == CRangeCopier::kStopped) return Fail(kStopped, "stopped");
    if (r == CRangeCopier::kReadFailed) return Fail(kReadFailed, "the source cannot be read");
    if (r != CRangeCopier::kDone) return Fail(kWriteFailed, "the target cannot be written");

    // The boot sector's hidden-sector count tells where the volume starts on its disk, so it has
    // to follow the copy to its new place. The sync comes last and before the copy is marked
    // finished; otherwise the record could vouch for bytes that never reached the disk.
    if (!SetBootSectorHiddenSectors(target, copy.targetOffset, copy.targetLength, copy.fileSystem, copy.hiddenSectors,
                                    &why) ||
        (copy.renewIdentity &&
         !RenewFileSystemIdentity(target, copy.targetOffset, copy.targetLength, copy.fileSystem, &why)) ||
        !target.Sync())
        return Fail(kWriteFailed, why.empty() ? "the copy cannot be finished" : why);
    copy.finished = true;
    if (!SaveRecord()) return Fail(kRecordFailed, "the record cannot be written");
    // The staging file is deleted only after the finished mark is saved. A run cut short in
    // between leaves a spare file behind, not a record that still needs a deleted one.
    if (copy.staged) {
        staged.Close();
        ::unlink(m_journal.StagingPath(size_t(&copy - m_job.copies.data())).c_str());
    }
    return kOk;
}

// Leaves in `staged` an open file holding the file system shrunk to the target's length: an
// earlier one where it can still be used, else a new one copied from the source and handed to the
// resizer.
CCopyJobRunner::Result CCopyJobRunner::Stage(PartitionCopy& copy, size_t index, const CDiskImage& source,
                                             const UsedMap& map, CDiskImage* staged) {
    const std::string path = m_journal.StagingPath(index);
    std::string why;
    if (path.empty()) return Fail(kWriteFailed, "the staged copy has no place");
    // A staged copy the record calls whole is used when it still reads as a file system that
    // fits; anything else is made again.
    if (copy.staged) {
        UsedMap shrunk;
        if (staged->OpenFile(path, false, source.SectorSize(), &why) &&
            ReadUsedMap(*staged, 0, copy.targetLength, copy.fileSystem, &shrunk, &why) &&
            shrunk.FileSystemBytes() <= copy.targetLength)
            return kOk;
        staged->Close();
        CLogWriter::Log("Copy: the staged copy %s is made again (%s)", path.c_str(), why.c_str());
    }
    if (!m_shrinker) return Fail(kWriteFailed, "the copy must be made smaller and no resizer was given");
    // Saved before the old file is removed, so the record never calls a half-made file whole.
    // Progress and fingerprint go too, as they described a copy made from the old file.
    copy.staged = false;
    copy.done = 0;
    copy.fingerprint.clear();
    if (!SaveRecord()) return Fail(kRecordFailed, "the record cannot be written");
    // Made fresh: whatever lies at the place goes (a link is removed, never followed).
    ::unlink(path.c_str());
    ::unlink((path + ".resize-undo").c_str());
    // O_EXCL makes the call fail if something has appeared at the path since the unlink. Mode 0600
    // keeps other users from reading the file system's contents.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(kWriteFailed, "the staged copy " + path + " cannot be made");
    // Gives the file the file system's full size without writing it. Where the host's file system
    // supports holes, only the used extents take up room: a 100 GiB file system with 30 GiB in use
    // needs about 30.
    const bool sized = ::ftruncate(fd, map.FileSystemBytes()) == 0;
    ::close(fd);
    CDiskImage out;
    if (!sized || !out.OpenFile(path, true, source.SectorSize(), &why)) return Fail(kWriteFailed, why);
    CRangeCopier copier(source, copy.sourceOffset, out, 0);
    copier.StopWhen(&m_stop);
    // Runs without checkpoints or progress reports: staging that was stopped starts over in the
    // next run, since copy.staged is still false.
    const CRangeCopier::Result r = copier.Run(map.Extents(), 0, nullptr, nullptr);
    if (r == CRangeCopier::kStopped) return Fail(kStopped, "stopped");
    if (r == CRangeCopier::kReadFailed) return Fail(kReadFailed, "the source cannot be read");
    if (r != CRangeCopier::kDone)  // flushed at the run's end
        return Fail(kWriteFailed, "the staged copy " + path + " cannot be written (is there room beside the disk?)");
    // Closed before the resizer is given the path, so that it works on a file this run does not
    // hold open.
    out.Close();
    CLogWriter::Log("Copy: file system %d staged in %s (%lld bytes), shrinking it to %lld bytes", copy.fileSystem,
                    path.c_str(), static_cast<long long>(map.UsedBytes()), static_cast<long long>(copy.targetLength));
    if (const int shrunk =
            m_shrinker(path, map.FileSystemBytes(), copy.fileSystem, source.SectorSize(), copy.targetLength))
        return Fail(kWriteFailed, "the staged copy cannot be shrunk to its partition (resizer 0x" +
                                      QString::number(shrunk, 16).toStdString() + ")");
    // Set only after the shrinking succeeded; a run killed during it makes the staged copy anew.
    copy.staged = true;
    if (!SaveRecord()) return Fail(kRecordFailed, "the record cannot be written");
    return staged->OpenFile(path, false, source.SectorSize(), &why) ? kOk : Fail(kReadFailed, why);
}

CCopyJobRunner::Result CCopyJobRunner::Publish() {
    CDiskImage target;
    std::string why;
    if (!target.Open(m_job.targetDisk, true, &why)) return Fail(kWriteFailed, why);
    platform::FileSectorDevice device(target.Fd(), target.SectorSize(), uint64_t(target.SizeBytes()));
    platform::DiskLayout now;
    const bool readable = platform::ReadDiskLayout(device, &now) == ERROR_SUCCESS;
    // Written already by the run that was cut short before it could say so.
    if (!(readable && SameTable(now, m_job.after))) {
        // The table expected here depends on the job: the cleared one if Begin cleared the target,
        // else the one found at planning. Anything else means the table was changed during the
        // copy, and it is not overwritten.
        const platform::DiskLayout& planned = m_job.clearTarget ? m_job.cleared : m_job.before;
        if (!platform::TableIsAsPlanned(device, &planned))
            return Fail(kDiskChanged, "the target's table changed while the copy ran");
        if (platform::WriteDiskLayout(device, m_job.after) != ERROR_SUCCESS)
            return Fail(kWriteFailed, "the target's new table cannot be written");
    }
    m_job.phase = CopyJob::kPublished;
    return SaveRecord() ? kOk : Fail(kRecordFailed, "the record cannot be written");
}

CCopyJobRunner::Result CCopyJobRunner::SetUpVolumes() {
    // The partitions Publish wrote have to be read in before volumes can be looked up by their
    // offsets.
    platform::ReloadDiskTable();
    for (VolumeSetup& setup : m_job.volumes) {
        // The GUID is chosen once and saved before it is used, so a resumed run gives the volume
        // the same GUID and not a second one.
        if (setup.guid.empty()) {
            setup.guid = platform::GuidToString(platform::NewRandomGuid());
            if (!SaveRecord()) return Fail(kRecordFailed, "the record cannot be written");
        }
        platform::VolumeRecord volume;
        if (!FindVolumeAt(m_job.targetDisk, setup.offset, &volume)) {
            CLogWriter::Log("Copy: no volume at %lld of disk %d", static_cast<long long>(setup.offset),
                            m_job.targetDisk);
            // A missing volume is logged and passed over; the others are still set up.
            continue;
        }
        // A GUID that already matches shows that an earlier run did this part, and the volume's
        // values are then left alone.
        if (platform::GuidToString(volume.guid) != setup.guid) {
            if (!ForgetStaleValues(volume) || !platform::SetVolumeValue(volume, "Guid", setup.guid))
                return Fail(kWriteFailed, "the new volume's GUID cannot be recorded");
            platform::ReloadDiskTable();
            // Fetched again because the record in hand still shows the values from before the
            // edits, and the letter test below relies on it.
            if (!FindVolumeAt(m_job.targetDisk, setup.offset, &volume))
                return Fail(kWriteFailed, "the new volume is gone");
        }
        platform::VolumeRecord holder;
        // A letter is given only if one is planned, the volume does not have it yet and no volume
        // holds it; a letter in use stays with its holder.
        if (setup.letter && volume.letter != setup.letter && !platform::FindVolumeByLetter(setup.letter, &holder))
            platform::SetVolumeLetter(volume, setup.letter);
    }
    m_job.phase = CopyJob::kVolumesSet;
    return SaveRecord() ? kOk : Fail(kRecordFailed, "the record cannot be written");
}

}  // namespace copyengine
