// CCopyJobRunner: carries out a CopyJob from wherever its record says it got to, in steps that
// each leave the disks in a state a later run can finish from:
//   1. the record is written beside the target disk (nothing has been written before it);
//   2. a whole-disk job gives the target an empty table first;
//   3. each file system is copied (used blocks only, from checkpoint to checkpoint), given its
//      new place's hidden sectors and new identifiers; until this is done for all of them the
//      target's table does not point at any copy. One whose partition is smaller than its
//      source's file system is first staged: its used blocks go into a private sparse file
//      beside the target (made fresh, never followed), the shrinker makes the file system
//      there fit the partition, and the copy is made from that file (the source is only read);
//   4. the target's new table is written, checked first to be the table the job was planned on;
//   5. the new volumes get their GUIDs, letters and the files of their source volumes;
//   6. a migrated system gets its boot code, boot store and MountedDevices repaired;
//   7. the record is removed.
// A run that fails (anything but a stop) removes the record too: the start offers to finish
// only a job that was cut short (stopped, or its process ended), never one that failed; the
// job's phase then names the step that failed (CopyFailureText).
// A copy whose post-copy steps were cut short is copied again from its start (the source was
// only read, so this gives the same bytes). The disks involved are locked for the run. Run
// blocks on the calling thread; Stop (any thread) ends it at the next chunk with the record
// kept, so the job can be finished later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "CCopyJournal.h"
#include "CRangeCopier.h"
#include "CopyJob.h"

namespace copyengine {

class CCopyJobRunner {
public:
    enum Result : int {
        kOk = 0,
        kStopped,
        kReadFailed,    // a source or the target could not be read (or its file system)
        kWriteFailed,   // the target could not be written
        kDiskChanged,   // the target's table is not the one the job was planned on
        kRecordFailed,  // the record could not be written
        kBootRepairFailed,
        kCopyUnsound,  // a copy's file system is not sound: the record is gone, no table lists it
    };
    // What is wrong with a copy's file system where it lies on the target (empty: it is sound).
    using CopyCheck = std::function<std::string(const PartitionCopy& copy, int targetDisk)>;
    // Bytes copied so far, of all the job's copies.
    using Progress = std::function<void(int64_t done, int64_t total)>;

    // Shrinks the file system at the start of a private file from `length` to `newBytes`
    // bytes (sectorSize: that of its source disk); 0 or a failure code. The resizer lives
    // above the engine, so the caller hands it in; without one a copy that needs it fails.
    using Shrinker = std::function<int(const std::string& path, int64_t length, int fileSystem, uint32_t sectorSize,
                                       int64_t newBytes)>;

    explicit CCopyJobRunner(CopyJob job) : m_job(std::move(job)) {}
    void SetShrinker(Shrinker shrinker) { m_shrinker = std::move(shrinker); }

    Result Run(const Progress& progress);
    void Stop();
    // Checks each copy once it is whole, before the target's table lists it.
    void SetCopyCheck(CopyCheck check) { m_check = std::move(check); }
    const CopyJob& Job() const { return m_job; }
    // What went wrong, for the log.
    const std::string& Why() const { return m_why; }
    // Bytes written to the targets' copies (holes left as holes not counted).
    int64_t BytesWritten() const { return m_written; }

private:
    Result Begin();
    Result CopyPartitions(const Progress& progress);
    Result CopyOne(PartitionCopy& copy, int64_t before, int64_t total, const Progress& progress);
    // Opens (makes first, when it is not whole) the staged, shrunk copy of copy `index`.
    Result Stage(PartitionCopy& copy, size_t index, const CDiskImage& source, const UsedMap& map, CDiskImage* staged);
    Result Publish();
    Result SetUpVolumes();
    Result RepairBoot();  // CCopyJobRunnerBoot.cpp
    bool SaveRecord();
    // The record beside the target holds this job (a run that failed before it saved its own
    // leaves another job's record alone).
    bool RecordIsThisJobs() const;
    Result Fail(Result result, const std::string& why);

    CopyJob m_job;
    CCopyJournal m_journal;
    Shrinker m_shrinker;
    std::atomic<bool> m_stop{false};
    std::string m_why;
    int64_t m_written = 0;
    CopyCheck m_check;
};

// True when two layouts hold the same table: style and partitions (place, type, identity).
bool SameTable(const platform::DiskLayout& a, const platform::DiskLayout& b);

}  // namespace copyengine
